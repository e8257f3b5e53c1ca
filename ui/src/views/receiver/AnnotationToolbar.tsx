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

interface IconButtonProps {
  icon: string;
  /** Its name, shown as its tooltip and read by assistive technology in place of the icon. */
  label: string;
  /** Whether it is the selected tool; undefined for a button that is no tool. */
  pressed?: boolean;
  buttonRef?: Ref<HTMLButtonElement>;
  onClick(): void;
}

/** One of the toolbar's square buttons: an icon with a name of its own. */
function IconButton({ icon, label, pressed, buttonRef, onClick }: IconButtonProps) {
  return (
    <button
      type="button"
      ref={buttonRef}
      class={pressed ? 'receiver-tool receiver-tool-active' : 'receiver-tool'}
      aria-pressed={pressed}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      {icon}
    </button>
  );
}

/** The tools of annotation mode, floating above the bottom edge. */
export function AnnotationToolbar({ t, tool, penColour, onTool, onPenColour, onClear, onLeave, firstToolRef }: Props) {
  return (
    <div class="receiver-toolbar" role="toolbar" aria-label={t.annotationTools}>
      <IconButton icon="✏️" label={t.pen} pressed={tool === 'pen'} buttonRef={firstToolRef} onClick={() => onTool('pen')} />
      <IconButton icon="🧹" label={t.eraser} pressed={tool === 'eraser'} onClick={() => onTool('eraser')} />
      <input
        type="color"
        class="receiver-colour"
        aria-label={t.penColour}
        title={t.penColour}
        value={penColour}
        onInput={(event) => onPenColour(event.currentTarget.value)}
      />
      <IconButton icon="🗑️" label={t.clear} onClick={onClear} />
      <IconButton icon="✕" label={t.leaveAnnotation} onClick={onLeave} />
    </div>
  );
}
