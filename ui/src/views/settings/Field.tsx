import type { ComponentChildren } from 'preact';

export interface FieldProps {
  label: ComponentChildren;
  /** Id of the control the label names. */
  htmlFor?: string;
  children?: ComponentChildren;
}

/** One group of a settings tab: its label above its control. */
export function Field({ label, htmlFor, children }: FieldProps) {
  return (
    <div class="settings-field">
      <label class="settings-label" for={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}

export interface HintProps {
  title: string;
  text: string;
}

/** A labelled paragraph of explanation. */
export function Hint({ title, text }: HintProps) {
  return (
    <div class="settings-field">
      <span class="settings-label">{title}</span>
      <p class="settings-hint">{text}</p>
    </div>
  );
}

export interface SelectProps {
  id: string;
  value: string;
  /** Stored value → the text shown for it, in the order offered. */
  choices: Record<string, string>;
  onChange(value: string): void;
}

/** A choice among fixed values. */
export function Select({ id, value, choices, onChange }: SelectProps) {
  return (
    <select id={id} value={value} onChange={(event) => onChange(event.currentTarget.value)}>
      {Object.entries(choices).map(([choice, text]) => (
        <option key={choice} value={choice}>
          {text}
        </option>
      ))}
    </select>
  );
}

export interface TextInputProps {
  id?: string;
  value: string;
  /** Its name, for a field that no `<label>` names. */
  label?: string;
  placeholder?: string;
  onChange(value: string): void;
}

/** A one-line text field. */
export function TextInput({ id, value, label, placeholder, onChange }: TextInputProps) {
  return (
    <input
      type="text"
      id={id}
      aria-label={label}
      value={value}
      placeholder={placeholder}
      spellcheck={false}
      onInput={(event) => onChange(event.currentTarget.value)}
    />
  );
}
