import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import {
  Badge,
  Button,
  Checkbox,
  Input,
  Kbd,
  Modal,
  ModalFooter,
  ProductAccentProvider,
  ProgressBar,
  Select,
  SelectGroup,
  SelectItem,
  SettingsShell,
  Skeleton,
  SkeletonCard,
  StatusDot,
  Stepper,
  SupportLink,
  Toggle,
  HighContrastToggle,
} from "./index";

describe("Button", () => {
  it("while loading ignores clicks, shows a spinner instead of the left icon and is disabled, keeping the focus", async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button leftIcon={<svg data-testid="left" />} onClick={onClick}>
        Install
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Install" });
    button.focus();
    rerender(
      <Button loading leftIcon={<svg data-testid="left" />} onClick={onClick}>
        Install
      </Button>,
    );
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(screen.queryByTestId("left")).toBeNull();
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.dataset.loading).toBe("true");
    expect(button.querySelector(".ph-spin")).not.toBeNull();
    // Still focused, so Escape and Tab keep working in a dialog around it.
    expect(document.activeElement).toBe(button);
  });

  it("defaults to a primary md button; its text is its tooltip only while the label is cut short", () => {
    render(<Button>Open settings</Button>);
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect([button.dataset.variant, button.dataset.size, button.type]).toEqual(["primary", "md", "button"]);
    const label = button.querySelector<HTMLElement>(".ph-button-label")!;
    const widths = (scroll: number, client: number) => {
      Object.defineProperty(label, "scrollWidth", { configurable: true, value: scroll });
      Object.defineProperty(label, "clientWidth", { configurable: true, value: client });
    };
    widths(80, 80);
    fireEvent.pointerEnter(button);
    expect(button.hasAttribute("title")).toBe(false);
    widths(120, 80);
    fireEvent.pointerEnter(button);
    expect(button.title).toBe("Open settings");
    widths(80, 80);
    fireEvent.focus(button);
    expect(button.hasAttribute("title")).toBe(false);
  });
});

describe("Input", () => {
  it.each([
    [{ error: "Required", warning: "Odd" }, "error", "Required", true],
    [{ warning: "Odd", success: "Fine" }, "warning", "Odd", false],
    [{ success: "Fine" }, "success", "Fine", false],
    [{ error: "", warning: "Odd" }, "warning", "Odd", false],
    [{ error: "", warning: "", success: "Fine" }, "success", "Fine", false],
  ])("with %j shows only the first message", (props, status, message, invalid) => {
    render(<Input aria-label="Host" {...props} />);
    const field = screen.getByRole("textbox", { name: "Host" });
    const texts = document.querySelectorAll(".ph-input-message");
    expect(texts).toHaveLength(1);
    expect(texts[0]!.textContent).toBe(message);
    expect(field.closest(".ph-input-wrap")!.getAttribute("data-status")).toBe(status);
    expect(field.getAttribute("aria-invalid")).toBe(invalid ? "true" : null);
    expect(field.getAttribute("aria-describedby")).toBe(texts[0]!.id);
  });
});

describe("ProgressBar", () => {
  it.each([
    [140, "100%", "100", "100%"],
    [-5, "0%", "0", "0%"],
    [42.6, "43%", "43", "42.6%"],
  ])("clamps %s", (value, shown, now, width) => {
    render(<ProgressBar value={value} showPercent label="Downloading" />);
    expect(screen.getByText(shown)).toBeTruthy();
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect((bar.firstChild as HTMLElement).style.width).toBe(width);
  });

  it("without a value pulses and shows no percent", () => {
    const { container } = render(<ProgressBar showPercent />);
    expect(container.firstElementChild!.getAttribute("data-indeterminate")).toBe("true");
    expect(container.textContent).not.toMatch(/%/);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
  });
});

describe("Modal", () => {
  function Harness({ accent }: { accent?: "mint" | null }) {
    const [open, setOpen] = useState(false);
    return (
      <div data-product-accent="mint">
        <button onClick={() => setOpen(true)}>Open</button>
        <ProductAccentProvider accent={accent ?? null}>
          <Modal open={open} onOpenChange={setOpen} title="Install Brisel?" description="It downloads the build.">
            <input aria-label="First" />
            <ModalFooter>
              <Button variant="secondary">Cancel</Button>
            </ModalFooter>
          </Modal>
        </ProductAccentProvider>
      </div>
    );
  }

  it("takes the accent around the opening control, traps the focus and closes on Escape", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "Open" });
    await user.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Install Brisel?" });
    expect(dialog.closest(".ph-modal-layer")!.getAttribute("data-product-accent")).toBe("mint");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "First" }));
    const close = within(dialog).getByRole("button", { name: "Close" });
    const cancel = within(dialog).getByRole("button", { name: "Cancel" });
    await user.tab();
    expect(document.activeElement).toBe(cancel);
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "First" }));
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(close);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(cancel);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on an outside click and on the close button", async () => {
    const onOpenChange = vi.fn();
    render(<Modal open onOpenChange={onOpenChange} title="T" />);
    fireEvent.mouseDown(screen.getByTestId("modal-scrim"));
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onOpenChange.mock.calls).toEqual([[false], [false]]);
  });

  it("a provided accent wins over the page's", async () => {
    render(<Modal open onOpenChange={() => undefined} title="T" />, {
      wrapper: ({ children }) => (
        <div data-product-accent="cyan">
          <ProductAccentProvider accent="violet">{children}</ProductAccentProvider>
        </div>
      ),
    });
    expect(document.querySelector(".ph-modal-layer")!.getAttribute("data-product-accent")).toBe("violet");
  });
});

describe("SettingsShell", () => {
  const tab = (id: string) => ({ id, label: id.toUpperCase(), content: <p>{`${id} panel`}</p> });

  it("with one tab shows no strip", () => {
    render(<SettingsShell tabs={[tab("account")]} />);
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(screen.getByText("account panel")).toBeTruthy();
  });

  it("shows the selected tab's panel only; an unknown id shows the first", async () => {
    const onTabChange = vi.fn();
    const { rerender } = render(<SettingsShell tabs={[tab("account"), tab("general")]} activeTab="nope" onTabChange={onTabChange} />);
    expect(screen.getByRole("tablist", { name: "Settings sections" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "ACCOUNT" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText("general panel")).toBeNull();
    await userEvent.click(screen.getByRole("tab", { name: "GENERAL" }));
    expect(onTabChange).toHaveBeenCalledWith("general");
    rerender(<SettingsShell tabs={[tab("account"), tab("general")]} activeTab="general" />);
    expect(screen.getByText("general panel")).toBeTruthy();
    expect(screen.queryByText("account panel")).toBeNull();
  });
});

describe("small controls", () => {
  it("Checkbox and Toggle name their ids after the label and report their state", async () => {
    const onToggle = vi.fn();
    render(
      <>
        <Checkbox label="Include Bridge logs" checked="indeterminate" />
        <Toggle label="Launch at login" checked={false} onCheckedChange={onToggle} />
      </>,
    );
    const box = screen.getByRole("checkbox", { name: "Include Bridge logs" });
    expect(box.id).toBe("cb-include-bridge-logs");
    expect(box.closest(".ph-checkbox")!.getAttribute("data-state")).toBe("indeterminate");
    const toggle = screen.getByRole("switch", { name: "Launch at login" });
    expect(toggle.id).toBe("toggle-launch-at-login");
    await userEvent.click(screen.getByText("Launch at login"));
    expect(onToggle).toHaveBeenCalledWith(true);
  });

  it("Toggle runs a caller's onClick as well as its own change, and lets the caller cancel it", async () => {
    const seen: string[] = [];
    const { rerender } = render(
      <Toggle
        label="Notifications"
        checked={false}
        onClick={() => seen.push("click")}
        onCheckedChange={(next) => seen.push(`change ${next}`)}
      />,
    );
    await userEvent.click(screen.getByRole("switch", { name: "Notifications" }));
    expect(seen).toEqual(["click", "change true"]);
    rerender(
      <Toggle
        label="Notifications"
        checked={false}
        onClick={(event) => event.preventDefault()}
        onCheckedChange={(next) => seen.push(`change ${next}`)}
      />,
    );
    await userEvent.click(screen.getByRole("switch", { name: "Notifications" }));
    expect(seen).toEqual(["click", "change true"]);
  });

  it.each([
    ["healthy", "Healthy"],
    ["degraded", "Degraded"],
    ["down", "Down"],
    ["unknown", "Unknown"],
  ] as const)("StatusDot %s is named %s", (status, name) => {
    render(<StatusDot status={status} />);
    expect(screen.getByRole("img", { name }).getAttribute("data-status")).toBe(status);
  });

  it("Stepper: earlier steps are complete and clickable, the current one is marked, later ones disabled", async () => {
    const onStepClick = vi.fn();
    const steps = ["Download", "Verify", "Install"].map((label) => ({ id: label, label }));
    render(<Stepper steps={steps} current={1} onStepClick={onStepClick} />);
    const [download, verify, install] = screen.getAllByRole("button");
    expect(download!.closest("li")!.getAttribute("data-state")).toBe("complete");
    expect(verify!.getAttribute("aria-current")).toBe("step");
    expect((install as HTMLButtonElement).disabled).toBe(true);
    expect((verify as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(download!);
    expect(onStepClick).toHaveBeenCalledWith(0);
  });

  it("Skeletons are busy and labelled", () => {
    render(
      <>
        <Skeleton width={120} height={12} />
        <SkeletonCard lines={2} label="Loading runs" />
      </>,
    );
    expect(screen.getByRole("status", { name: "Loading" }).getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("status", { name: "Loading runs" }).querySelectorAll(".ph-skeleton-bar")).toHaveLength(3);
  });

  it("Badge defaults to info md; SupportLink mails support with an encoded subject", () => {
    render(
      <>
        <Badge>New</Badge>
        <SupportLink subject="Bridge offline & more" />
      </>,
    );
    expect(screen.getByText("New").dataset.variant).toBe("info");
    expect(screen.getByRole("link", { name: "Report a problem" }).getAttribute("href")).toBe(
      "mailto:support@corvane.ai?subject=Bridge%20offline%20%26%20more",
    );
  });

  it("Kbd formats for the platform after mount", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    render(<Kbd shortcut="mod+K" />);
    expect(screen.getByText("Ctrl K").tagName).toBe("KBD");
  });

  it("HighContrastToggle shows the stored state and writes changes through", async () => {
    localStorage.setItem("corvane:shell:high-contrast", "true");
    const { kvStore } = await import("@corvane/app-runtime");
    kvStore.set("corvane:shell:high-contrast", "true");
    render(<HighContrastToggle />);
    const toggle = screen.getByRole("switch", { name: "High contrast" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await userEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(localStorage.getItem("corvane:shell:high-contrast")).toBe("false");
    expect(document.documentElement.hasAttribute("data-contrast")).toBe(false);
    expect(screen.getByText(/Lifts secondary text and borders/)).toBeTruthy();
  });
});

describe("Select", () => {
  function Cadence() {
    const [value, setValue] = useState("launch");
    return (
      <Select value={value} onValueChange={setValue} aria-label="Check automatically">
        <SelectGroup label="When">
          <SelectItem value="launch">At launch</SelectItem>
          <SelectItem value="hourly">Hourly</SelectItem>
          <SelectItem value="daily">Daily</SelectItem>
          <SelectItem value="manual" disabled>
            Manually
          </SelectItem>
        </SelectGroup>
      </Select>
    );
  }

  it("opens with the keyboard, skips disabled items, selects with Enter and marks the selection", async () => {
    const user = userEvent.setup();
    render(<Cadence />);
    const trigger = screen.getByRole("combobox", { name: "Check automatically" });
    expect(trigger.textContent).toBe("At launch");
    trigger.focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{Enter}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger.textContent).toBe("Daily");
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("option", { name: "Daily" }).getAttribute("aria-selected")).toBe("true");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("type-ahead picks the first matching item; a click selects; placeholder when nothing is chosen", async () => {
    const user = userEvent.setup();
    render(<Cadence />);
    const trigger = screen.getByRole("combobox");
    trigger.focus();
    await user.keyboard("h");
    expect(trigger.textContent).toBe("Hourly");
    await user.click(trigger);
    await user.click(screen.getByRole("option", { name: "At launch" }));
    expect(trigger.textContent).toBe("At launch");
    render(
      <Select aria-label="Empty">
        <SelectItem value="a">A</SelectItem>
      </Select>,
    );
    expect(screen.getByRole("combobox", { name: "Empty" }).textContent).toBe("Select...");
  });
});

describe("Select keys as list boxes have them", () => {
  function Fruit({ onChange = () => undefined }: { onChange?: (v: string) => void }) {
    const [value, setValue] = useState("apple");
    return (
      <>
        <label htmlFor="fruit">Fruit</label>
        <Select
          id="fruit"
          value={value}
          onValueChange={(v) => {
            setValue(v);
            onChange(v);
          }}
        >
          {["apple", "apricot", "banana", "blueberry", "cherry"].map((f) => (
            <SelectItem key={f} value={f}>
              {f[0]!.toUpperCase() + f.slice(1)}
            </SelectItem>
          ))}
        </Select>
      </>
    );
  }
  const active = () => document.querySelector('[role="option"][data-active="true"]')?.textContent;

  it("Home and End open the list on the first and last option; the list is named like its trigger", async () => {
    const user = userEvent.setup();
    render(<Fruit />);
    const trigger = screen.getByRole("combobox", { name: "Fruit" });
    trigger.focus();
    await user.keyboard("{End}");
    expect(screen.getByRole("listbox", { name: "Fruit" })).toBeTruthy();
    expect(active()).toBe("Cherry");
    await user.keyboard("{Home}");
    expect(active()).toBe("Apple");
    await user.keyboard("{PageDown}");
    expect(active()).toBe("Cherry");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger.textContent).toBe("Apple");
    expect(document.activeElement).toBe(trigger);
  });

  it("typing one letter again steps through the options that start with it; a word picks its first match", async () => {
    const user = userEvent.setup();
    const changes: string[] = [];
    render(<Fruit onChange={(v) => changes.push(v)} />);
    const trigger = screen.getByRole("combobox", { name: "Fruit" });
    trigger.focus();
    await user.keyboard("{Enter}");
    await user.keyboard("b");
    expect(active()).toBe("Banana");
    await user.keyboard("b");
    expect(active()).toBe("Blueberry");
    await user.keyboard("{Enter}");
    expect(trigger.textContent).toBe("Blueberry");
    // Closed, a letter picks at once, moving on from the chosen option.
    await user.keyboard("a");
    expect(trigger.textContent).toBe("Apple");
    await user.keyboard("a");
    expect(trigger.textContent).toBe("Apricot");
    expect(changes).toEqual(["blueberry", "apple", "apricot"]);
  });

  it("a click outside or leaving the trigger closes the list without choosing", async () => {
    const user = userEvent.setup();
    render(
      <>
        <Fruit />
        <button>Elsewhere</button>
      </>,
    );
    const trigger = screen.getByRole("combobox", { name: "Fruit" });
    await user.click(trigger);
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Elsewhere" }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger.textContent).toBe("Apple");
  });
});

describe("focus", () => {
  it("a dialog keeps Escape and Tab when the focus has fallen outside it", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    render(
      <>
        <button>Behind</button>
        <Modal open onOpenChange={onOpenChange} title="T">
          <Button>Inside</Button>
        </Modal>
      </>,
    );
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await user.tab();
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    await user.tab({ shift: true });
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    await user.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("closing gives the focus back to the opener once it is enabled again, the main region holding it meanwhile", async () => {
    const { restoreFocus } = await import("./index");
    render(
      <main id="main-content" tabIndex={-1}>
        <button disabled>Opener</button>
      </main>,
    );
    const opener = screen.getByRole("button", { name: "Opener" }) as HTMLButtonElement;
    restoreFocus(opener);
    expect(document.activeElement).toBe(screen.getByRole("main"));
    opener.disabled = false;
    await act(async () => undefined);
    expect(document.activeElement).toBe(opener);
    // An opener that is gone leaves the focus on the main region.
    opener.remove();
    restoreFocus(opener);
    expect(document.activeElement).toBe(screen.getByRole("main"));
  });

  it("a focused element that is removed hands the focus to the main region", async () => {
    const { keepFocusOnPage } = await import("./index");
    render(
      <main id="main-content" tabIndex={-1}>
        <button>Going</button>
      </main>,
    );
    const stop = keepFocusOnPage();
    try {
      const going = screen.getByRole("button", { name: "Going" });
      going.focus();
      going.remove();
      await act(async () => undefined);
      expect(document.activeElement).toBe(screen.getByRole("main"));
    } finally {
      stop();
    }
  });
});

describe("Tooltip delay", () => {
  it("shows after the delay", async () => {
    vi.useFakeTimers();
    try {
      const { Tooltip } = await import("./index");
      render(
        <Tooltip content="Direct network egress">
          <button>Direct</button>
        </Tooltip>,
      );
      fireEvent.mouseEnter(screen.getByRole("button"));
      expect(screen.queryByRole("tooltip")).toBeNull();
      act(() => void vi.advanceTimersByTime(300));
      expect(screen.getByRole("tooltip").textContent).toBe("Direct network egress");
      fireEvent.mouseLeave(screen.getByRole("button"));
      expect(screen.queryByRole("tooltip")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
