import type { Page } from 'playwright-core';

/**
 * Text that runs out of a box it is drawn in, as sentences; empty when none does. A box is an
 * element with a border or a background of its own, or one that clips: the text of a card,
 * button, chip, badge or table cell must lie inside it. Text may leave a box that scrolls in the
 * direction it scrolls, and text cut on purpose (an ellipsis, a line clamp) goes on past its cut;
 * past a box that scrolls, the text is that box's to show, and past a layer fixed to the window
 * (a dialog, a popup) the boxes under it do not hold it. Every option of a select and an input's
 * placeholder must fit their field.
 */
export function textOutOfBoxes(page: Page, root = '.app'): Promise<string[]> {
  return page.evaluate((rootSelector) => {
    const faults: string[] = [];
    const scope = document.querySelector(rootSelector);
    if (!scope) return [`no ${rootSelector}`];
    const sides = ['Top', 'Right', 'Bottom', 'Left'] as const;
    const isBox = (style: CSSStyleDeclaration) =>
      sides.some(
        (side) =>
          parseFloat(style.getPropertyValue(`border-${side.toLowerCase()}-width`)) > 0 &&
          style.getPropertyValue(`border-${side.toLowerCase()}-style`) !== 'none',
      ) ||
      !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(style.backgroundColor) ||
      style.overflowX !== 'visible' ||
      style.overflowY !== 'visible';
    const scrolls = (value: string) => value === 'auto' || value === 'scroll';
    const name = (el: Element) => [el.tagName.toLowerCase(), ...Array.from(el.classList)].join('.');

    const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim() ?? '';
      const parent = node.parentElement;
      if (text === '' || !parent) continue;
      if (parent.closest('[aria-hidden="true"], .sr-only, option, script, style')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
      if (lines.length === 0) continue;
      // Past an ellipsis or a line clamp the text is cut on purpose, the cut drawn inside.
      let cutSideways = false;
      let cutUpright = false;
      for (let el: Element | null = parent; el && el !== scope; el = el.parentElement) {
        const style = getComputedStyle(el);
        cutSideways ||= style.textOverflow === 'ellipsis' && style.overflowX !== 'visible';
        cutUpright ||= style.getPropertyValue('-webkit-line-clamp') !== 'none';
        // A layer fixed to the window (a dialog's backdrop, a popup) is drawn over the boxes it
        // sits in, not inside them.
        const fixed = style.position === 'fixed';
        if (!isBox(style)) {
          if (fixed) break;
          continue;
        }
        const box = el.getBoundingClientRect();
        const sideways = cutSideways || scrolls(style.overflowX);
        const upright = cutUpright || scrolls(style.overflowY);
        const out = lines.find(
          (r) =>
            (!sideways && (r.left < box.left - 1 || r.right > box.right + 1)) ||
            (!upright && (r.top < box.top - 1 || r.bottom > box.bottom + 1)),
        );
        if (out) {
          faults.push(`"${text.slice(0, 48)}" runs out of ${name(el)}`);
          break;
        }
        if (scrolls(style.overflowX) || upright || fixed) break;
      }
    }

    const canvas = document.createElement('canvas').getContext('2d')!;
    const fieldFits = (field: HTMLElement, text: string) => {
      const style = getComputedStyle(field);
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room =
        field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return canvas.measureText(text).width <= room + 0.5;
    };
    for (const select of Array.from(scope.querySelectorAll('select'))) {
      for (const option of Array.from(select.options)) {
        if (select.offsetParent && !fieldFits(select, option.text)) {
          faults.push(`select cut: ${option.text}`);
        }
      }
    }
    for (const input of Array.from(
      scope.querySelectorAll<HTMLInputElement>('input[placeholder]'),
    )) {
      if (input.offsetParent && input.value === '' && !fieldFits(input, input.placeholder)) {
        faults.push(`placeholder cut: ${input.placeholder}`);
      }
    }
    return [...new Set(faults)];
  }, root);
}
