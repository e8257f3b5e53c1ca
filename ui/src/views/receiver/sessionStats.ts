import { poll } from '../../poll';
import { Store, type Core, type Running } from '../../store';
import type { ReceiverTexts } from '../../texts/receiver';
import type { ReceiverSessionStats } from '../../types';

const same = (a: ReceiverSessionStats | null, b: ReceiverSessionStats) =>
  a !== null &&
  a.frames_received === b.frames_received &&
  a.frames_incomplete === b.frames_incomplete &&
  a.frames_rebuilt === b.frames_rebuilt &&
  a.datagrams_lost === b.datagrams_lost;

/**
 * The core's counters of the receiver, asked every second while the view shows. An answer
 * that changes nothing leaves the page alone: every change of it is composited again over
 * the whole window.
 */
export class ReceiverSessionCounters extends Store<{ stats: ReceiverSessionStats | null }> implements Running {
  constructor(private readonly core: Pick<Core, 'invoke'>) {
    super({ stats: null });
  }

  start(): () => void {
    return poll(
      'receiver stats',
      () => this.core.invoke('get_receiver_stats'),
      (stats) => {
        if (!same(this.state.stats, stats)) this.update({ stats });
      },
    );
  }
}

/** The line under the frame counter: frames received and, once split frames suffered, their losses; null before a frame. */
export function sessionLine(
  stats: ReceiverSessionStats | null,
  t: Pick<ReceiverTexts, 'received' | 'splitLosses'>,
): string | null {
  if (!stats || stats.frames_received === 0) return null;
  const received = t.received(stats.frames_received);
  if (stats.datagrams_lost + stats.frames_incomplete + stats.frames_rebuilt === 0) return received;
  return `${received} · ${t.splitLosses(stats.datagrams_lost, stats.frames_incomplete, stats.frames_rebuilt)}`;
}
