import { useEffect, useState } from 'preact/hooks';
import { appVersion, errorText } from '../bridge';
import logoUrl from '../assets/logo.svg';
import { PRODUCT_NAME } from '../types';

export interface SettingsViewProps {
  /** Asks the shell to go back to the sender view. */
  onClose(): void;
}

/** Settings of the configuration and the about tab (filled in later). */
export function SettingsView({ onClose }: SettingsViewProps) {
  const [version, setVersion] = useState('');

  useEffect(() => {
    let alive = true;
    appVersion().then(
      (text) => alive && setVersion(text),
      (failure: unknown) => console.error('Failed to get version:', errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div class="view settings-view">
      <header class="view-header">
        <div class="brand">
          <button type="button" class="back-button" onClick={onClose}>
            ← 返回
          </button>
          <span class="brand-title">设置</span>
        </div>
      </header>
      <main class="view-body">
        <div class="about-brand">
          <img class="about-logo" src={logoUrl} alt="" width={64} height={64} />
          <span class="about-name">{PRODUCT_NAME}</span>
          <span class="about-slogan">局域网投屏 · 零配置 · 低延迟</span>
          <span class="about-version">版本 v{version || '1.1.0'}</span>
        </div>
      </main>
    </div>
  );
}
