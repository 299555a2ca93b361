// The import entry point's page side: reads the chosen file (our backup or another tool's file)
// and shows what an import from another tool left out, when the user asks for the details.
import { TriangleExclamationPoint } from '../icons';
import { useState } from 'preact/hooks';
import { importChosenFile, shownSkipped, type ImportReport, type ImportTarget } from './imports/run';
import { Modal } from './Modal';
import { useLeave } from './motion';

export function ImportReportDialog({ report, onClose }: { report: ImportReport; onClose: () => void }) {
  const [leaving, close] = useLeave(onClose, 140);
  const { shown, more } = shownSkipped(report.skipped);
  return (
    <Modal onClose={close} labelledBy="import-report-title" describedBy="import-report-message"
      class={`confirm confirm-warning ${leaving ? 'leaving' : ''}`}>
      <div class="confirm-body">
        <div class="confirm-icon tone-warning" aria-hidden="true">
          <TriangleExclamationPoint size={22} />
        </div>
        <div class="confirm-text">
          <p class="kicker">Import</p>
          <h2 id="import-report-title">{report.title}</h2>
          <p id="import-report-message">{report.message}</p>
          {shown.length > 0 && (
            <ul class="confirm-detail import-skipped" aria-label="Skipped entries">
              {shown.map((entry, i) => (
                <li key={i}><strong>{entry.name}</strong>: {entry.reason}</li>
              ))}
              {more > 0 && <li key="more">and {more} more</li>}
            </ul>
          )}
        </div>
      </div>
      <div class="dialog-footer confirm-footer">
        <button type="button" class="button primary" onClick={close}>Close</button>
      </div>
    </Modal>
  );
}

// What the import button's file input calls, and the details dialog to render. Our own backups go
// to `importBackup` (the import that asks whether to replace or merge).
export function useFileImport(
  store: Omit<ImportTarget, 'importBackup'>,
  importBackup: ImportTarget['importBackup'],
) {
  const [report, setReport] = useState<ImportReport | null>(null);
  const target: ImportTarget = {
    get state() {
      return store.state;
    },
    setLibrary: (library) => store.setLibrary(library),
    notify: (message, action) => store.notify(message, action),
    importBackup,
  };
  const importFile = (file: File) => importChosenFile(target, file, setReport);
  const dialog = report && <ImportReportDialog report={report} onClose={() => setReport(null)} />;
  return { importFile, dialog };
}
