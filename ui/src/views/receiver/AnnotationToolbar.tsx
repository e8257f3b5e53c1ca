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
}

/** The tools of annotation mode, floating above the bottom edge. */
export function AnnotationToolbar({ t, tool, penColour, onTool, onPenColour, onClear, onLeave }: Props) {
  const toolButton = (kind: Tool, icon: string, title: string) => (
    <button
      type="button"
      class={tool === kind ? 'receiver-tool receiver-tool-active' : 'receiver-tool'}
      aria-pressed={tool === kind}
      title={title}
      onClick={() => onTool(kind)}
    >
      {icon}
    </button>
  );

  return (
    <div class="receiver-toolbar" role="toolbar">
      {toolButton('pen', '✏️', t.pen)}
      {toolButton('eraser', '🧹', t.eraser)}
      <input
        type="color"
        class="receiver-colour"
        title={t.penColour}
        value={penColour}
        onInput={(event) => onPenColour(event.currentTarget.value)}
      />
      <button type="button" class="receiver-tool" title={t.clear} onClick={onClear}>
        🗑️
      </button>
      <button type="button" class="receiver-tool" title={t.leaveAnnotation} onClick={onLeave}>
        ✕
      </button>
    </div>
  );
}
