import { Trash, TriangleExclamationPoint } from '../icons';
import { Modal } from './Modal';
import { useLeave } from './motion';

export interface ConfirmIntent {
  title: string;
  message: string;
  detail?: string;
  confirmLabel: string;
  tone: 'warning' | 'danger';
  onConfirm: () => void;
}

export function ConfirmDialog({ intent, onClose }: { intent: ConfirmIntent; onClose: () => void }) {
  const [leaving, close] = useLeave(onClose, 140);
  return (
    <Modal onClose={close} role="alertdialog" labelledBy="confirm-title" describedBy="confirm-message"
      class={`confirm confirm-${intent.tone} ${leaving ? 'leaving' : ''}`}>
      <div class="confirm-body">
        <div class={`confirm-icon tone-${intent.tone}`} aria-hidden="true">
          <TriangleExclamationPoint size={22} />
        </div>
        <div class="confirm-text">
          <p class="kicker">{intent.tone === 'danger' ? 'Permanent action' : 'Confirm change'}</p>
          <h2 id="confirm-title">{intent.title}</h2>
          <p id="confirm-message">{intent.message}</p>
          {intent.detail !== undefined && <div class="confirm-detail">{intent.detail}</div>}
        </div>
      </div>
      <div class="dialog-footer confirm-footer">
        <button type="button" class="button" onClick={close}>Cancel</button>
        <button
          type="button"
          class={intent.tone === 'danger' ? 'button danger' : 'button primary'}
          disabled={leaving}
          onClick={() => {
            intent.onConfirm();
            close();
          }}
        >
          <Trash size={16} aria-hidden="true" />
          {intent.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}
