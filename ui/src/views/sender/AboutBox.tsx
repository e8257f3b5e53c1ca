import { Dialog } from '../../components/Dialog';
import { MAKER_SITE } from '../../site';
import type { SenderTexts } from '../../texts/sender';

export interface AboutBoxProps {
  texts: SenderTexts;
  /** Opens the maker's web site outside the application. */
  onOpenSite(url: string): void;
  onClose(): void;
}

/** The product's name and its web site. */
export function AboutBox({ texts, onOpenSite, onClose }: AboutBoxProps) {
  return (
    <Dialog title={texts.aboutTitle} class="about-box" onOverlayClick={onClose}>
      <p class="about-site">
        {texts.aboutSite}
        <a
          href={MAKER_SITE}
          target="_blank"
          rel="noreferrer"
          onClick={(event) => {
            event.preventDefault();
            onOpenSite(MAKER_SITE);
          }}
        >
          {MAKER_SITE}
        </a>
      </p>
      <div class="dialog-buttons">
        <button type="button" class="btn-primary" onClick={onClose}>
          {texts.ok}
        </button>
      </div>
    </Dialog>
  );
}
