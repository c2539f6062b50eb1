import { afterEach, describe, expect, it, vi } from 'vitest';
import { PANEL_WIDTH_KEY, forgetPanelWidth, readPanelWidth, writePanelWidth } from './panelWidth';

afterEach(() => localStorage.clear());

describe('remembered panel width', () => {
  it.each([
    ['420', 420],
    ['900', 640],
    ['250', 300],
    ['-5', 300],
    ['400.4', 400.4],
    ['wide', null],
    ['', null],
    ['  ', null],
    ['Infinity', null],
    ['NaN', null],
  ])('%j -> %s', (text, width) => {
    localStorage.setItem(PANEL_WIDTH_KEY, text);
    expect(readPanelWidth()).toBe(width);
  });

  it('is absent until written, written in whole pixels and removed on reset', () => {
    expect(readPanelWidth()).toBeNull();
    writePanelWidth(412.6);
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBe('413');
    forgetPanelWidth();
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBeNull();
  });

  it('never throws when storage refuses', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readPanelWidth()).toBeNull();
    expect(() => writePanelWidth(400)).not.toThrow();
    expect(() => forgetPanelWidth()).not.toThrow();
  });
});
