import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { appVersion, errorText, invoke } from '../bridge';
import { useEscapeKey } from '../components/keys';
import { useTexts } from '../texts';
import { SETTINGS_TEXTS } from '../texts/settings';
import type { AppConfig } from '../types';
import { AboutTab } from './settings/AboutTab';
import { CastTab } from './settings/CastTab';
import type { SectionKey, SettingsDraft } from './settings/draft';
import { GeneralTab } from './settings/GeneralTab';
import { OemTab } from './settings/OemTab';
import { SaveRow, type SaveOutcome } from './settings/SaveRow';
import { useUpdate } from './settings/useUpdate';
import { VrnTab } from './settings/VrnTab';
import './settings.css';

export interface SettingsViewProps {
  /** Asks the shell to go back to the sender view. */
  onClose(): void;
}

type Tab = SectionKey | 'about';

const TABS: readonly Tab[] = ['general', 'cast', 'vrn', 'oem', 'about'];

/**
 * Edits the configuration on four tabs and saves it as a whole; the about tab shows the
 * version, updates and the product's web pages. Each visit starts afresh: the configuration
 * is fetched again, so edits that were never saved are gone.
 */
export function SettingsView({ onClose }: SettingsViewProps) {
  const t = useTexts(SETTINGS_TEXTS);
  const [config, setConfig] = useState<SettingsDraft | null>(null);
  const [tab, setTab] = useState<Tab>('general');
  const [version, setVersion] = useState('');
  const [outcome, setOutcome] = useState<SaveOutcome>({ attempt: 0, saved: false, error: '' });
  const attempts = useRef(0);
  const alive = useRef(true);
  const updater = useUpdate(version);

  useEffect(() => {
    alive.current = true;
    invoke('get_settings').then(
      (loaded) => alive.current && setConfig(loaded),
      (failure: unknown) => console.error('Failed to load settings:', errorText(failure)),
    );
    appVersion().then(
      (text) => alive.current && setVersion(text),
      (failure: unknown) => console.error('Failed to get version:', errorText(failure)),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  function edit<K extends SectionKey>(key: K, patch: Partial<SettingsDraft[K]>) {
    setConfig((old) => (old ? { ...old, [key]: { ...old[key], ...patch } } : old));
  }

  function save() {
    if (!config) return;
    const attempt = ++attempts.current;
    setOutcome({ attempt, saved: false, error: '' });
    // Only the latest save reports its outcome.
    const settle = (result: Omit<SaveOutcome, 'attempt'>) => {
      if (alive.current && attempt === attempts.current) setOutcome({ attempt, ...result });
    };
    // An emptied number field goes as it is: the core refuses it with its argument error.
    invoke('save_settings', { config: config as AppConfig }).then(
      () => settle({ saved: true, error: '' }),
      (failure: unknown) => settle({ saved: false, error: errorText(failure) }),
    );
  }

  function settingsTab(key: SectionKey, draft: SettingsDraft) {
    switch (key) {
      case 'general':
        return <GeneralTab section={draft.general} onChange={(patch) => edit('general', patch)} />;
      case 'cast':
        return <CastTab section={draft.cast} onChange={(patch) => edit('cast', patch)} />;
      case 'vrn':
        return <VrnTab section={draft.vrn} onChange={(patch) => edit('vrn', patch)} />;
      case 'oem':
        return <OemTab section={draft.oem} onChange={(patch) => edit('oem', patch)} />;
    }
  }

  // The view opens on its first tab, with the focus on it; Escape leaves as "← 返回" does.
  const tabList = useRef<HTMLDivElement>(null);
  const focusTab = (key: Tab) => tabList.current?.querySelector<HTMLElement>(`#settings-tab-${key}`)?.focus();
  useLayoutEffect(() => focusTab('general'), []);
  useEscapeKey(onClose);

  /** The tabs' own keys: the arrows go to the tab beside (round the ends), Home and End to the ends. */
  function onTabKey(event: KeyboardEvent) {
    const at = TABS.indexOf(tab);
    const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: TABS.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const key = TABS[(next + TABS.length) % TABS.length]!;
    setTab(key);
    focusTab(key);
  }

  return (
    <div class="view settings-view">
      <header class="settings-header">
        <div class="view-header">
          <div class="brand">
            <button type="button" class="back-button" onClick={onClose}>
              {t.back}
            </button>
            <h1 class="brand-title">{t.title}</h1>
          </div>
        </div>
        <div class="settings-tabs" role="tablist" aria-label={t.tabsLabel} ref={tabList} onKeyDown={onTabKey}>
          {TABS.map((key) => (
            <button
              type="button"
              role="tab"
              key={key}
              id={`settings-tab-${key}`}
              class="settings-tab"
              aria-selected={tab === key}
              aria-controls="settings-panel"
              tabIndex={tab === key ? 0 : -1}
              onClick={() => setTab(key)}
            >
              {t.tabs[key]}
            </button>
          ))}
        </div>
      </header>
      <main class="view-body">
        <div class="settings-panel" id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
          {tab === 'about' ? (
            <AboutTab version={version} updater={updater} />
          ) : (
            config && (
              <>
                {settingsTab(tab, config)}
                <SaveRow outcome={outcome} onSave={save} />
              </>
            )
          )}
        </div>
      </main>
    </div>
  );
}
