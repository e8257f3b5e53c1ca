import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { PRODUCT_NAME, type AppConfig } from '../types';

export interface SenderViewProps {
  /** Asks the shell for the settings view. */
  onOpenSettings(): void;
}

/** The main window's home: receivers, casting and the own receiver (filled in later). */
export function SenderView({ onOpenSettings }: SenderViewProps) {
  const [brandName, setBrandName] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    let alive = true;
    invoke<AppConfig>('get_config').then(
      (config) => alive && setBrandName(config?.oem?.brand_name || PRODUCT_NAME),
      (failure: unknown) => alive && setError(errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div class="view sender-view">
      <header class="view-header">
        <div class="brand">
          <span class="brand-icon" aria-hidden="true">📺</span>
          <span class="brand-title">{PRODUCT_NAME}</span>
        </div>
        <button type="button" class="icon-button" title="设置" aria-label="设置" onClick={onOpenSettings}>
          ⚙
        </button>
      </header>
      <main class="view-body">
        <div class="section-header">
          <span class="section-title">发现设备</span>
        </div>
        <div class="empty-state">
          {brandName && <p class="status-line">已连接 · {brandName}</p>}
        </div>
      </main>
      {error && (
        <p class="error-line" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
