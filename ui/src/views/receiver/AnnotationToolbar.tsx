import type { Ref } from 'preact';
import type { ReceiverTexts } from '../../texts/receiver';
import type { Tool } from './AnnotationLayer';

interface Props {
  t: ReceiverTexts;
  tool: Tool;
  penColour: string;
  onTool(tool: Tool): void;
  onPenColour(colour: string): void;
  onClear(): void;
  onLeave(): void;
  /** The first tool, which takes the focus when the mode is entered. */
  firstToolRef?: Ref<HTMLButtonElement>;
}

/** The tools of annotation mode, floating above the bottom edge. */
export function AnnotationToolbar({ t, tool, penColour, onTool, onPenColour, onClear, onLeave, firstToolRef }: Props) {
  const toolButton = (kind: Tool, icon: string, title: string, ref?: Ref<HTMLButtonElement>) => (
    <button
      type="button"
      ref={ref}
      class={tool === kind ? 'receiver-tool receiver-tool-active' : 'receiver-tool'}
      aria-pressed={tool === kind}
      aria-label={title}
      title={title}
      onClick={() => onTool(kind)}
    >
      {icon}
    </button>
  );

  return (
    <div class="receiver-toolbar" role="toolbar" aria-label={t.annotationTools}>
      {toolButton('pen', '✏️', t.pen, firstToolRef)}
      {toolButton('eraser', '🧹', t.eraser)}
      <input
        type="color"
        class="receiver-colour"
        aria-label={t.penColour}
        title={t.penColour}
        value={penColour}
        onInput={(event) => onPenColour(event.currentTarget.value)}
      />
      <button type="button" class="receiver-tool" aria-label={t.clear} title={t.clear} onClick={onClear}>
        🗑️
      </button>
      <button
        type="button"
        class="receiver-tool"
        aria-label={t.leaveAnnotation}
        title={t.leaveAnnotation}
        onClick={onLeave}
      >
        ✕
      </button>
    </div>
  );
}
