import type { Ref } from 'preact';
import type { SenderTexts } from '../../texts/sender';
import type { DeviceInfo } from '../../types';
import type { CastCounts } from './castCounters';

export interface CastButtonProps {
  casting: boolean;
  selection: string[];
  devices: DeviceInfo[];
  texts: SenderTexts;
  onCast(): void;
  onStop(): void;
  /** The one button, whichever it offers. */
  buttonRef?: Ref<HTMLButtonElement>;
}

/** What the cast button offers for a selection: one device by its name, several by their number. */
export function castLabel(selection: string[], devices: DeviceInfo[], texts: SenderTexts): string {
  if (selection.length === 0) return texts.selectReceiver;
  if (selection.length === 1) return texts.castToOne(devices.find((d) => d.id === selection[0])?.name ?? '');
  return texts.castToMany(selection.length);
}

/** Starts a cast to the selected receivers, or stops the running cast. */
export function CastButton({ casting, selection, devices, texts, onCast, onStop, buttonRef }: CastButtonProps) {
  if (casting) {
    return (
      <button type="button" ref={buttonRef} class="btn-danger cast-button" onClick={onStop}>
        {texts.stopCast}
      </button>
    );
  }
  return (
    <button type="button" ref={buttonRef} class="btn-primary cast-button" disabled={selection.length === 0} onClick={onCast}>
      {castLabel(selection, devices, texts)}
    </button>
  );
}

/**
 * The running cast's counters, in small print under its button, and below them why the
 * screen cannot be captured, when it cannot.
 */
export function CastCountersLine({ counts, texts }: { counts: CastCounts | null; texts: SenderTexts }) {
  if (!counts) return null;
  return (
    <>
      <p class="cast-counters">{texts.castCounters(counts.sent, counts.unchanged, counts.tooLarge)}</p>
      {counts.problem && (
        <p class="cast-problem" role="status">
          {texts.captureProblem(counts.problem.kind, counts.problem.error)}
        </p>
      )}
    </>
  );
}
