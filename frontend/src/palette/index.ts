export { CommandPalette, type CommandPaletteProps } from './CommandPalette';
export { PaletteHost } from './PaletteHost';
export { registerPaletteWordForm, type PaletteWordForm } from './wordFormSlot';
