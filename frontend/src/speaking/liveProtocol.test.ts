import { describe, expect, it } from 'vitest';
import { liveSocketUrl, parseLiveMessage, type LiveServerEvent } from './liveProtocol';
import {
  base64ToBytes,
  bytesToBase64,
  pcm16ToFloats,
  pcm16ToWav,
  resampleToPcm16,
  wavBytes,
} from './pcm';

const none: LiveServerEvent = {
  setupComplete: false,
  audioBase64: null,
  inputText: null,
  outputText: null,
  interrupted: false,
  turnComplete: false,
};

describe('parseLiveMessage', () => {
  it.each<[string, string, Partial<LiveServerEvent>]>([
    ['not JSON', '{oops', {}],
    ['a list', '[1,2]', {}],
    ['a text', '"setupComplete"', {}],
    [
      'the setup confirmation, whatever its value',
      '{"setupComplete":null}',
      { setupComplete: true },
    ],
    [
      'flags only when exactly true',
      '{"serverContent":{"interrupted":"true","turnComplete":1}}',
      {},
    ],
    [
      'both flags',
      '{"serverContent":{"interrupted":true,"turnComplete":true}}',
      { interrupted: true, turnComplete: true },
    ],
    [
      'transcripts only when text',
      '{"serverContent":{"inputTranscription":{"text":""},"outputTranscription":{"text":5}}}',
      { inputText: '' },
    ],
    [
      'the first audio part of either spelling, skipping empty data',
      '{"serverContent":{"modelTurn":{"parts":[{"text":"hi"},{"inlineData":{"data":""}},{"inline_data":{"data":"QUJD"}},{"inlineData":{"data":"REVG"}}]}}}',
      { audioBase64: 'QUJD' },
    ],
    ['parts that are not a list', '{"serverContent":{"modelTurn":{"parts":{"0":1}}}}', {}],
  ])('%s', (_, text, expected) => {
    expect(parseLiveMessage(text)).toEqual({ ...none, ...expected });
  });
});

describe('liveSocketUrl', () => {
  it('puts the encoded key in the query of the service path', () => {
    expect(liveSocketUrl('a b&c=d', 'ws://127.0.0.1:9/')).toBe(
      'ws://127.0.0.1:9/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent?key=a%20b%26c%3Dd',
    );
  });
});

const int16s = (bytes: Uint8Array) =>
  Array.from({ length: bytes.length / 2 }, (_, i) =>
    new DataView(bytes.buffer, bytes.byteOffset).getInt16(i * 2, true),
  );

describe('resampleToPcm16', () => {
  it('turns a 48 kHz block of 4096 frames into 1365 samples', () => {
    expect(resampleToPcm16(new Float32Array(4096), 48000)).toHaveLength(2730);
  });

  it('picks the nearest earlier sample, clamps and scales each sign to its own range', () => {
    const input = Float32Array.from([1, 9, 9, -1, 9, 9, 2, 9, 9, -2, 9, 9, 0.5, 9, 9, -0.5, 9, 9]);
    expect(int16s(resampleToPcm16(input, 48000))).toEqual([
      32767, -32768, 32767, -32768, 16383, -16384,
    ]);
  });

  it('keeps 16 kHz input sample for sample and repeats samples of slower input', () => {
    expect(int16s(resampleToPcm16(Float32Array.from([0.25, -0.25]), 16000))).toEqual([8191, -8192]);
    expect(int16s(resampleToPcm16(Float32Array.from([0.25, -0.25]), 8000))).toEqual([
      8191, 8191, -8192, -8192,
    ]);
  });
});

describe('base64', () => {
  it('encodes across its 32,768-byte slices and back', () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 7919) % 256);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64ToBytes(text)).toEqual(bytes);
  });
});

describe('pcm16ToFloats', () => {
  it('divides by the range of each sign and drops an odd last byte', () => {
    const bytes = Uint8Array.from([0xff, 0x7f, 0x00, 0x80, 0x00, 0x00, 0x01]);
    expect(Array.from(pcm16ToFloats(bytes))).toEqual([1, -1, 0]);
  });
});

describe('pcm16ToWav', () => {
  it('writes the 44-byte mono 16 kHz header before the samples', async () => {
    const pcm = Uint8Array.from([1, 2, 3, 4, 5, 6]);
    const bytes = wavBytes(pcm);
    const view = new DataView(bytes.buffer);
    const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([ascii(0), view.getUint32(4, true), ascii(8), ascii(12)]).toEqual([
      'RIFF',
      42,
      'WAVE',
      'fmt ',
    ]);
    expect([
      view.getUint32(16, true),
      view.getUint16(20, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint16(34, true),
    ]).toEqual([16, 1, 1, 16000, 32000, 2, 16]);
    expect([ascii(36), view.getUint32(40, true)]).toEqual(['data', 6]);
    expect(Array.from(bytes.subarray(44))).toEqual([1, 2, 3, 4, 5, 6]);
    const blob = pcm16ToWav(pcm);
    expect([blob.type, blob.size]).toEqual(['audio/wav', 50]);
  });
});
