import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { HelpFeedbackModal, type HelpFeedbackModalProps } from "./HelpFeedbackModal";

const diagnostics = { appName: "Corvane", route: "/" };

function Harness({ onSubmit }: Pick<HelpFeedbackModalProps, "onSubmit">) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <HelpFeedbackModal open={open} onOpenChange={setOpen} diagnostics={diagnostics} onSubmit={onSubmit} />
    </>
  );
}

const message = () => screen.getByRole("textbox", { name: /Message/ });
const send = () => screen.getByTestId("help-submit") as HTMLButtonElement;

describe("HelpFeedbackModal", () => {
  it("needs ten characters after trimming before it sends", async () => {
    const user = userEvent.setup({ delay: null });
    render(<Harness onSubmit={vi.fn()} />);
    await user.type(message(), "123456789      ");
    expect(send().disabled).toBe(true);
    await user.clear(message());
    await user.type(message(), "   123456789 ");
    expect(send().disabled).toBe(true);
    await user.type(message(), "0");
    expect(send().disabled).toBe(false);
    expect(screen.getByText("(required, min 10 characters)")).toBeTruthy();
  });

  it("sends the trimmed record, shows the error, offers Try again and resets on close", async () => {
    const user = userEvent.setup({ delay: null });
    let settle!: (r: { ok: false; error?: string }) => void;
    const onSubmit = vi.fn(() => new Promise<{ ok: false; error?: string }>((r) => (settle = r)));
    render(<Harness onSubmit={onSubmit} />);
    await user.type(message(), "  Nothing opens at all  ");
    await user.type(screen.getByRole("textbox", { name: /Email/ }), " me@x.test ");
    await user.click(screen.getByRole("switch", { name: "Include recent logs" }));
    await user.click(send());
    expect(onSubmit).toHaveBeenCalledWith({
      category: "bug",
      message: "Nothing opens at all",
      email: "me@x.test",
      diagnostics,
      includeScreenshot: false,
      includeLogs: true,
    });
    expect((send()).textContent).toContain("Sending…");
    expect(send().disabled).toBe(true);
    settle({ ok: false });
    expect((await screen.findByRole("alert")).textContent).toContain("Could not submit feedback. Please try again.");
    expect((send()).textContent).toContain("Try again");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect((message() as HTMLTextAreaElement).value).toBe("");
    expect((screen.getByRole("switch", { name: "Include recent logs" })).getAttribute("aria-checked")).toBe("false");
    expect((send()).textContent).toContain("Send feedback");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a rejected submission reads as the generic error; success thanks the user", async () => {
    const user = userEvent.setup({ delay: null });
    const onSubmit = vi.fn().mockRejectedValueOnce(new Error("boom")).mockResolvedValueOnce({ ok: true, issueUrl: "https://issues.test/9" });
    render(<Harness onSubmit={onSubmit} />);
    await user.type(message(), "It crashed twice");
    await user.click(send());
    expect((await screen.findByRole("alert")).textContent).toContain("Could not submit feedback. Please try again.");
    await user.click(send());
    expect(await screen.findByRole("dialog", { name: "Thanks — we got it" })).toBeTruthy();
    expect((screen.getByRole("link", { name: "View your issue" })).getAttribute("href")).toBe("https://issues.test/9");
  });

  it("without a promise from the submit action the form just closes", async () => {
    const user = userEvent.setup({ delay: null });
    render(<Harness onSubmit={() => undefined} />);
    await user.type(message(), "Closing straight away");
    await user.click(send());
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
