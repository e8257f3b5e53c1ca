import './switch.css';

export interface SwitchProps {
  checked: boolean;
  onChange(checked: boolean): void;
  /** Id for a `<label for>` naming the switch. */
  id?: string;
  disabled?: boolean;
}

/** An on/off control: a track with a knob that slides to the right when on. */
export function Switch({ checked, onChange, id, disabled }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      id={id}
      class="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-knob" aria-hidden="true" />
    </button>
  );
}
