import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { makeEditor, select } from '../test/editorFixture';
import { clearFormatting } from './formatting';

let editor: Editor | null = null;
const open = (html: string) => (editor = makeEditor(html));
afterEach(() => {
  editor?.destroy();
  editor = null;
});

describe('reading and writing the note dialect', () => {
  it.each([
    ['<p><mark>a</mark></p>', '<p><mark class="hl" data-color="yellow">a</mark></p>'],
    [
      '<p><mark data-color="orange">a</mark></p>',
      '<p><mark class="hl" data-color="yellow">a</mark></p>',
    ],
    [
      '<p><mark data-color="blue" style="background: url(x)">a</mark></p>',
      '<p><mark class="hl" data-color="blue">a</mark></p>',
    ],
    [
      '<p><mark class="hl" data-color="red;color:red">a</mark></p>',
      '<p><mark class="hl" data-color="yellow">a</mark></p>',
    ],
    [
      '<p><span data-listening="maybe">a</span></p>',
      '<p><span class="listen" data-listening="unsure">a</span></p>',
    ],
    [
      '<p><span class="listen" data-listening="correct">a</span></p>',
      '<p><span class="listen" data-listening="correct">a</span></p>',
    ],
    ['<p><span class="listen">a</span></p>', '<p>a</p>'],
    ['<h1>a</h1><h3>b</h3><h4>c</h4><h6>d</h6>', '<h1>a</h1><h3>b</h3><p>c</p><p>d</p>'],
    [
      '<p><b>a</b><i>b</i><del>c</del><strike>d</strike></p>',
      '<p><strong>a</strong><em>b</em><s>cd</s></p>',
    ],
    [
      '<p><a href="https://example.com">x</a></p>',
      '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://example.com">x</a></p>',
    ],
    ['<p><a href="javascript:alert(1)">x</a></p>', '<p>x</p>'],
    ['<p><a href="example.com">x</a></p>', '<p>x</p>'],
  ])('%s', (html, written) => {
    expect(open(html).getHTML()).toBe(written);
  });
});

describe('highlights', () => {
  it('lets colours coexist, replaces a colour on the same text and toggles one off', () => {
    const e = open('<p>one two three</p>');
    select(e, 'one');
    e.commands.toggleHighlight({ color: 'green' });
    select(e, 'three');
    e.commands.toggleHighlight({ color: 'pink' });
    expect(e.getHTML()).toBe(
      '<p><mark class="hl" data-color="green">one</mark> two <mark class="hl" data-color="pink">three</mark></p>',
    );
    select(e, 'three');
    e.commands.toggleHighlight({ color: 'blue' });
    expect(e.getHTML()).toContain('<mark class="hl" data-color="blue">three</mark>');
    e.commands.toggleHighlight({ color: 'blue' });
    select(e, 'one');
    e.commands.toggleHighlight();
    expect(e.getHTML()).toBe('<p>one two three</p>');
  });
});

describe('listening marks', () => {
  it('keeps one status per character and toggles the same status off', () => {
    const e = open('<p>we <span data-listening="unsure">heard</span> it</p>');
    select(e, 'heard');
    e.commands.toggleListeningStatus('correct');
    expect(e.getHTML()).toBe(
      '<p>we <span class="listen" data-listening="correct">heard</span> it</p>',
    );
    select(e, 'we heard');
    e.commands.setListeningStatus('important');
    expect(e.getHTML()).toBe(
      '<p><span class="listen" data-listening="important">we heard</span> it</p>',
    );
    select(e, 'heard');
    e.commands.toggleListeningStatus('important');
    expect(e.getHTML()).toBe(
      '<p><span class="listen" data-listening="important">we </span>heard it</p>',
    );
    select(e, 'we');
    e.commands.unsetListeningStatus();
    expect(e.getHTML()).toBe(
      '<p>we<span class="listen" data-listening="important"> </span>heard it</p>',
    );
  });
});

describe('remove formatting', () => {
  it('removes bold, links and headings but keeps highlights and listening marks', () => {
    const e = open(
      '<h2><strong><mark data-color="pink">big</mark></strong> <span data-listening="unknown"><em>heard</em></span> <a href="https://x.org">link</a></h2>',
    );
    e.commands.selectAll();
    clearFormatting(e);
    expect(e.getHTML()).toBe(
      '<p><mark class="hl" data-color="pink">big</mark> <span class="listen" data-listening="unknown">heard</span> link</p><p></p>',
    );
  });
});
