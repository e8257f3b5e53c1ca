import type { ChannelObject, ChannelSignal, RequestKind } from '../src/bridge';

export interface RecordedRequest {
  id: number;
  kind: RequestKind;
  name: string;
  args: unknown;
}

class Signal<A extends unknown[]> implements ChannelSignal<A> {
  private handlers = new Set<(...args: A) => void>();
  connect(handler: (...args: A) => void) {
    this.handlers.add(handler);
  }
  disconnect(handler: (...args: A) => void) {
    this.handlers.delete(handler);
  }
  fire(...args: A) {
    for (const handler of [...this.handlers]) handler(...args);
  }
}

/**
 * A stand-in for the shell's channel object. Requests are recorded; a test answers them
 * with `answer`, or lets `respond` answer each as it arrives.
 */
export class ScriptedChannel implements ChannelObject {
  readonly requests: RecordedRequest[] = [];
  readonly reply = new Signal<[number, string]>();
  readonly event = new Signal<[string, string]>();
  respond?: (request: RecordedRequest) => string | undefined;

  constructor(
    readonly label = 'main',
    readonly version = '1.1.2',
  ) {}

  request(id: number, kind: RequestKind, name: string, argsJson: string): void {
    const request = { id, kind, name, args: JSON.parse(argsJson) };
    this.requests.push(request);
    const answer = this.respond?.(request);
    if (answer !== undefined) queueMicrotask(() => this.reply.fire(id, answer));
  }

  answer(id: number, resultJson: string) {
    this.reply.fire(id, resultJson);
  }

  emit(name: string, payloadJson: string) {
    this.event.fire(name, payloadJson);
  }
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
