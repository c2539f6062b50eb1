import { INPUT_SAMPLE_RATE } from './liveProtocol';

/**
 * One block of captured floats as 16 kHz 16-bit little-endian PCM, by picking the nearest
 * earlier sample (no filtering: speech for a recogniser, not for listening).
 */
export function resampleToPcm16(input: Float32Array, captureRate: number): Uint8Array {
  const ratio = captureRate / INPUT_SAMPLE_RATE;
  const length = Math.floor(input.length / ratio);
  const out = new Uint8Array(length * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < length; i++) {
    const sample = Math.max(-1, Math.min(1, input[Math.floor(i * ratio)] ?? 0));
    view.setInt16(i * 2, Math.trunc(sample < 0 ? sample * 32768 : sample * 32767), true);
  }
  return out;
}

const BASE64_SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_SLICE));
  }
  return btoa(binary);
}

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** 16-bit little-endian samples as floats in −1..1; an odd last byte is dropped. */
export function pcm16ToFloats(bytes: Uint8Array): Float32Array {
  const count = Math.floor(bytes.length / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 2);
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    const sample = view.getInt16(i * 2, true);
    out[i] = sample < 0 ? sample / 32768 : sample / 32767;
  }
  return out;
}

/** A mono 16-bit WAV file: the 44-byte header, then the samples. */
export function wavBytes(pcm: Uint8Array, sampleRate: number = INPUT_SAMPLE_RATE): Uint8Array {
  const out = new Uint8Array(44 + pcm.length);
  const view = new DataView(out.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[offset + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, pcm.length + 36, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, pcm.length, true);
  out.set(pcm, 44);
  return out;
}

export function pcm16ToWav(pcm: Uint8Array, sampleRate: number = INPUT_SAMPLE_RATE): Blob {
  return new Blob([wavBytes(pcm, sampleRate) as Uint8Array<ArrayBuffer>], { type: 'audio/wav' });
}

export function concatBytes(chunks: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.length;
  }
  return out;
}
