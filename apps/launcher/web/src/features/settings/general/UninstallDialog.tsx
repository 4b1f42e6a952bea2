import { useEffect, useRef, useState } from "react";
import { installedVersionOf, runUninstaller, useInstalledVersions, type Product } from "@corvane/app-runtime";
import { Button, Modal, ModalFooter } from "@corvane/design-system";
import { classifyFailure } from "../external";

export interface UninstallDialogProps {
  product: Product | null;
  onClose: () => void;
  onUninstalled: () => void;
}

export function UninstallDialog({ product, onClose, onUninstalled }: UninstallDialogProps) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const installedVersions = useInstalledVersions();
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    setError(null);
    setRunning(false);
  }, [product?.key]);

  if (!product) return null;

  const requestClose = (open: boolean) => {
    // An uninstall that has started cannot be walked away from.
    if (!open && !running) onClose();
  };

  const uninstall = async () => {
    setRunning(true);
    setError(null);
    const result = await runUninstaller(product.bundleId);
    if (!live.current) return;
    setRunning(false);
    if (result.ok) {
      onUninstalled();
      onClose();
    } else {
      setError(classifyFailure(result.error.message).message);
    }
  };

  return (
    <Modal
      open
      onOpenChange={requestClose}
      size="md"
      title={`Uninstall ${product.name} ${installedVersionOf(product, installedVersions)}`}
      description={`This removes ${product.name} from this machine. You can reinstall it any time from the launcher.`}
      data-testid="uninstall-dialog"
      data-product={product.key}
    >
      {error && (
        <p role="alert" className="settings-alert" data-testid="uninstall-error">
          {error}
        </p>
      )}
      <ModalFooter>
        <Button variant="secondary" size="sm" disabled={running} onClick={() => requestClose(false)}>
          Cancel
        </Button>
        <Button variant="danger" size="sm" loading={running} data-testid="uninstall-confirm" onClick={() => void uninstall()}>
          Uninstall
        </Button>
      </ModalFooter>
    </Modal>
  );
}
