import { errorText, invoke } from '../../bridge';
import logoUrl from '../../assets/logo.svg';
import { HELP_PAGE, HOME_PAGE } from '../../site';
import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import { PRODUCT_NAME } from '../../types';
import { UpdateCard } from './UpdateCard';
import type { Updater } from './useUpdate';

/** Shown while the program's version is not known. */
const FALLBACK_VERSION = '1.1.0';

function openPage(url: string) {
  invoke('open_url', { url }).catch((failure: unknown) => console.error('open_url failed:', errorText(failure)));
}

export interface AboutTabProps {
  version: string;
  updater: Updater;
}

/** The product, its version and updates, and links to its web pages. */
export function AboutTab({ version, updater }: AboutTabProps) {
  const t = useTexts(SETTINGS_TEXTS);
  const links = [
    [t.helpPage, HELP_PAGE],
    [t.homePage, HOME_PAGE],
  ] as const;
  return (
    <>
      <div class="about-brand">
        <img class="about-logo" src={logoUrl} alt="" width={64} height={64} />
        <span class="about-name">{PRODUCT_NAME}</span>
        <span class="about-slogan">{t.slogan}</span>
        <span class="about-version">{t.version(version || FALLBACK_VERSION)}</span>
      </div>
      <UpdateCard updater={updater} />
      <div class="about-links">
        {links.map(([label, url]) => (
          <button type="button" class="btn-secondary about-link" key={url} onClick={() => openPage(url)}>
            <span>{label}</span>
            <span class="about-link-arrow" aria-hidden="true">
              →
            </span>
          </button>
        ))}
      </div>
    </>
  );
}
