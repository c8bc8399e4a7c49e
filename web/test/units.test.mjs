// The page's pure helpers: the key log as a key script, and the WAV of what was heard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyScript } from '../keylog.js';
import { wavFile } from '../wav.js';

const SCRIPTS = [
  { name: 'a digit pressed and let go', log: '03@389274 83@390274', script: '2@0.389274:0.001000\n' },
  { name: 'a key held with typematic repeats', log: '01@20300000 01@20800000 01@20900000 81@21000000', script: 'esc@20.300000:0.700000\n' },
  { name: 'an extended key', log: 'E0@1000000 48@1001000 E0@1100000 C8@1101000', script: 'up@1.001000:0.100000\n' },
  { name: 'Shift held at the press', log: '2A@1000000 1E@1001000 9E@1002000 AA@1003000', script: 'shift-a@1.001000:0.001000\n' },
  { name: 'Ctrl-Break', log: '1D@500000 E0@501000 46@502000 E0@503000 C6@504000 9D@505000', script: 'ctrl-break@0.502000:0.002000\n' },
  { name: 'a key still held at the end', log: '39@2000000', script: 'space@2.000000\n' },
  { name: 'two keys overlapping', log: '03@1000000 04@1100000 83@1200000 84@1300000', script: '2@1.000000:0.200000\n3@1.100000:0.200000\n' },
  { name: 'nothing', log: '', script: '' },
];

for (const c of SCRIPTS) {
  test(`key log to key script: ${c.name}`, () => {
    assert.equal(keyScript(c.log).text, c.script);
  });
}

test('key log to key script: keys without a name are left out and counted', () => {
  const { text, skipped } = keyScript('57@1000000 D7@1100000 03@1200000 83@1300000');  // F11, then 2
  assert.equal(text, '2@1.200000:0.100000\n');
  assert.equal(skipped, 1);
});

test('the WAV holds the chunks at its rate, silence for those at another, cut where asked', async () => {
  const chunks = [
    { samples: new Int16Array([1, 2, 3, 4]), rate: 61740, start: 0 },  // two frames: one at 30870 Hz
    { samples: new Int16Array([10, -10, 20, -20, 30, -30]), rate: 30870, start: 2 / 61740 },
    { samples: new Int16Array([40, -40, 50, -50]), rate: 30870, start: 4 / 30870 },
  ];
  const until = 5.5 / 30870;  // five frames and a half
  const bytes = new DataView(await wavFile(chunks, 30870, until).arrayBuffer());
  assert.equal(bytes.byteLength, 44 + 4 * 5);
  assert.equal(bytes.getUint32(24, true), 30870);
  assert.equal(bytes.getUint32(40, true), 20);
  const samples = [];
  for (let at = 44; at < bytes.byteLength; at += 2) samples.push(bytes.getInt16(at, true));
  assert.deepEqual(samples, [0, 0, 10, -10, 20, -20, 30, -30, 40, -40]);
});
