// Says one text with SAM, the Software Automatic Mouth, into an 8-bit 22050 Hz WAV file:
//
//   node say.mjs --speed N --pitch N --mouth N --throat N [--] OUT.wav TEXT
//
// The settings are SAM's own (0 to 255; a higher speed is slower, a higher pitch lower). The
// text and the file come as arguments only. Exits with 1 and a message when SAM cannot say it.
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

const fail = (message) => {
    process.stderr.write(`say.mjs: ${message}\n`);
    process.exit(1);
};

let parsed;
try {
    parsed = parseArgs({
        options: {
            speed: { type: 'string' },
            pitch: { type: 'string' },
            mouth: { type: 'string' },
            throat: { type: 'string' },
        },
        allowPositionals: true,
    });
} catch (error) {
    fail(error.message);
}
const { values, positionals } = parsed;
if (positionals.length !== 2)
    fail('usage: node say.mjs --speed N --pitch N --mouth N --throat N [--] OUT.wav TEXT');
const [wav, text] = positionals;

const settings = {};
for (const name of ['speed', 'pitch', 'mouth', 'throat']) {
    const value = Number(values[name]);
    if (values[name] === undefined || !Number.isInteger(value) || value < 0 || value > 255)
        fail(`--${name} needs a whole number from 0 to 255`);
    settings[name] = value;
}

let SamJs;
try {
    SamJs = (await import('sam-js')).default;
} catch {
    fail('sam-js is not installed (scripts/setup --held-out-voices installs it)');
}

// Unsigned 8-bit samples at SAM's rate, 128 the silence; false when SAM cannot read the text.
let samples;
try {
    samples = new SamJs(settings).buf8(text);
} catch (error) {
    fail(`SAM could not say the text: ${error.message || 'its buffer overflowed'}`);
}
if (!samples || samples.length === 0)
    fail('SAM could not say the text');
// SAM writes its first sample a few places in and leaves the ones before it at 0, its lowest
// level: a click at the start unless they are made silence.
for (let i = 0; i < samples.length && samples[i] === 0; ++i)
    samples[i] = 128;

const rate = 22050;
const header = Buffer.alloc(44);
header.write('RIFF', 0, 'ascii');
header.writeUInt32LE(36 + samples.length, 4);
header.write('WAVEfmt ', 8, 'ascii');
header.writeUInt32LE(16, 16);
header.writeUInt16LE(1, 20);      // PCM
header.writeUInt16LE(1, 22);      // mono
header.writeUInt32LE(rate, 24);
header.writeUInt32LE(rate, 28);   // bytes a second
header.writeUInt16LE(1, 32);      // bytes a frame
header.writeUInt16LE(8, 34);      // bits a sample
header.write('data', 36, 'ascii');
header.writeUInt32LE(samples.length, 40);
try {
    writeFileSync(wav, Buffer.concat([header, Buffer.from(samples.buffer, samples.byteOffset, samples.length)]),
                  { mode: 0o600 });
} catch (error) {
    fail(`cannot write ${wav}: ${error.message}`);
}
