import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { PRODUCT_NAME, type AppConfig } from '../types';

/** The receiver window: incoming frames full screen under a status bar (filled in later). */
export function ReceiverView() {
  const [brandName, setBrandName] = useState(PRODUCT_NAME);

  useEffect(() => {
    let alive = true;
    invoke<AppConfig>('get_settings').then(
      (config) => {
        if (alive && config?.oem) setBrandName(config.oem.brand_name || PRODUCT_NAME);
      },
      (failure: unknown) => console.error('Failed to load OEM config:', errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div class="view receiver-view">
      <div class="receiver-stage" />
      <footer class="status-bar">
        <span class="status-brand">{brandName}</span>
        <span class="status-dot" aria-hidden="true" />
        <span class="status-text">等待投屏...</span>
      </footer>
    </div>
  );
}
