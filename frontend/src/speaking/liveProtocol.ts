// The live voice service's messages as this app sends and reads them. Only these messages are
// fixed; the service's model, voices and transcription are the service's own.

export const LIVE_MODEL = 'models/gemini-2.5-flash-native-audio-latest';
export const INPUT_SAMPLE_RATE = 16000;
export const OUTPUT_SAMPLE_RATE = 24000;
export const INPUT_TRANSCRIPTION_LANGUAGES = ['en-US', 'uz'] as const;
/** Frames per audio callback of the capture processor. */
export const CAPTURE_BLOCK_FRAMES = 4096;
/** 120 seconds of 16 kHz 16-bit input. */
export const TURN_RECORDING_CAP_BYTES = 3_840_000;
/** How long the microphone stays muted after the coach's audio stops or is cut off. */
export const ECHO_GUARD_MS = 350;
export const DEFAULT_VOICE = 'Puck';
export const VOICE_INPUT_STORAGE_KEY = 'pavendor.voiceInput';

/** The live service; tests route its socket to a fake in the browser. */
export const LIVE_SERVICE_ORIGIN = 'wss://generativelanguage.googleapis.com';
const LIVE_PATH = '/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent';

/**
 * The socket address. The key rides in the query because that is how the service takes it from
 * a browser socket; the address is therefore never logged, shown or put into an error.
 */
export function liveSocketUrl(apiKey: string, origin: string = LIVE_SERVICE_ORIGIN): string {
  return `${origin.replace(/\/+$/, '')}${LIVE_PATH}?key=${encodeURIComponent(apiKey)}`;
}

export interface LiveServerEvent {
  setupComplete: boolean;
  audioBase64: string | null;
  inputText: string | null;
  outputText: string | null;
  interrupted: boolean;
  turnComplete: boolean;
}

const EMPTY_EVENT: Readonly<LiveServerEvent> = Object.freeze({
  setupComplete: false,
  audioBase64: null,
  inputText: null,
  outputText: null,
  interrupted: false,
  turnComplete: false,
});

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function transcriptText(value: unknown): string | null {
  const text = record(value)?.text;
  return typeof text === 'string' ? text : null;
}

/** The first part of the model's turn that carries audio data. */
function firstAudio(modelTurn: unknown): string | null {
  const parts = record(modelTurn)?.parts;
  if (!Array.isArray(parts)) return null;
  for (const part of parts) {
    const p = record(part);
    const inline = record(p?.inlineData) ?? record(p?.inline_data);
    const data = inline?.data;
    if (typeof data === 'string' && data !== '') return data;
  }
  return null;
}

/** Reads one server message; anything that is not a JSON object reads as an empty event. */
export function parseLiveMessage(text: string): LiveServerEvent {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...EMPTY_EVENT };
  }
  const message = record(value);
  if (!message) return { ...EMPTY_EVENT };
  const content = record(message.serverContent);
  return {
    setupComplete: 'setupComplete' in message,
    audioBase64: content ? firstAudio(content.modelTurn) : null,
    inputText: content ? transcriptText(content.inputTranscription) : null,
    outputText: content ? transcriptText(content.outputTranscription) : null,
    interrupted: content?.interrupted === true,
    turnComplete: content?.turnComplete === true,
  };
}

export function liveSetupMessage(systemInstruction: string, voiceName: string): string {
  return JSON.stringify({
    setup: {
      model: LIVE_MODEL,
      generationConfig: {
        responseModalities: ['AUDIO'],
        speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName } } },
      },
      systemInstruction: { parts: [{ text: systemInstruction }] },
      inputAudioTranscription: { languageCodes: [...INPUT_TRANSCRIPTION_LANGUAGES] },
      outputAudioTranscription: {},
    },
  });
}

export function liveAudioMessage(base64: string): string {
  return JSON.stringify({
    realtimeInput: {
      mediaChunks: [{ mimeType: `audio/pcm;rate=${INPUT_SAMPLE_RATE}`, data: base64 }],
    },
  });
}

export function liveTextMessage(text: string): string {
  return JSON.stringify({
    clientContent: { turns: [{ role: 'user', parts: [{ text }] }], turnComplete: true },
  });
}
