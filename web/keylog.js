// The keys a live run was given, as a key script that replays the run natively: one
// KEY@SECONDS[:HOLD] line per key, the names `vorn render --key` takes (host/run/keys.cpp), the times
// those the keyboard controller got the codes at, to the microsecond.
//
// The log comes from the machine as "CODE@MICROSECONDS" entries, CODE in hex, one per set-1 code.
// A make code opens a key and its break code closes it; repeats of a held key's make code (the
// keyboard's typematic repeat) are not keys of their own. Shift, Ctrl and Alt held at a key's press
// become its prefix. Keys without a name there are left out and counted.

const NAMES = (() => {
  const n = { 0x01: 'esc', 0x0E: 'backspace', 0x0F: 'tab', 0x1C: 'enter', 0x39: 'space', 0x0C: 'minus',
              0x0D: 'equals', 0x33: 'comma', 0x34: 'period', 0x35: 'slash' };
  '1234567890'.split('').forEach((d, i) => { n[0x02 + i] = d; });
  [['qwertyuiop', 0x10], ['asdfghjkl', 0x1E], ['zxcvbnm', 0x2C]].forEach(([row, first]) =>
    row.split('').forEach((c, i) => { n[first + i] = c; }));
  for (let i = 1; i <= 10; ++i) n[0x3A + i] = 'f' + i;
  return n;
})();
const EXTENDED_NAMES = { 0x48: 'up', 0x50: 'down', 0x4B: 'left', 0x4D: 'right', 0x47: 'home', 0x4F: 'end' };
const MODIFIERS = { 0x2A: 'shift', 0x36: 'shift', 0x1D: 'ctrl', 0x38: 'alt' };

const seconds = (us) => (us / 1e6).toFixed(6);

// Returns {text, skipped}: the script, a line per key, and how many keys had no name.
export function keyScript(log) {
  const entries = log.trim() ? log.trim().split(/\s+/).map((e) => {
    const [code, us] = e.split('@');
    return { code: parseInt(code, 16), us: Number(us) };
  }) : [];
  const held = new Map();  // key id -> {name, us}
  const modifiers = new Set();
  const keys = [];
  let skipped = 0;
  let extended = false;
  for (let i = 0; i < entries.length; ++i) {
    const { code, us } = entries[i];
    if (code === 0xE0) { extended = true; continue; }
    const make = code & 0x7F, down = (code & 0x80) === 0;
    const id = (extended ? 'e' : '') + make;
    const ctrlBreak = extended && make === 0x46;
    extended = false;
    if (!id.startsWith('e') && MODIFIERS[make]) {
      if (down) modifiers.add(MODIFIERS[make]); else modifiers.delete(MODIFIERS[make]);
      continue;
    }
    if (id.startsWith('e') && make === 0x1D) {  // right Ctrl
      if (down) modifiers.add('ctrl'); else modifiers.delete('ctrl');
      continue;
    }
    if (down && held.has(id)) continue;  // typematic repeat
    if (down) {
      const base = ctrlBreak ? 'break' : id.startsWith('e') ? EXTENDED_NAMES[make] : NAMES[make];
      if (!base) { ++skipped; held.set(id, null); continue; }
      const prefix = ['ctrl', 'alt', 'shift'].filter((m) => modifiers.has(m) && !(ctrlBreak && m === 'ctrl'));
      held.set(id, { name: (ctrlBreak ? 'ctrl-' : '') + prefix.map((m) => m + '-').join('') + base, us });
    } else {
      const key = held.get(id);
      held.delete(id);
      if (key) keys.push({ ...key, hold: us - key.us });
    }
  }
  for (const key of held.values()) if (key) keys.push({ ...key, hold: null });
  keys.sort((a, b) => a.us - b.us);
  const text = keys.map((k) => `${k.name}@${seconds(k.us)}` + (k.hold !== null ? `:${seconds(k.hold)}` : '') + '\n').join('');
  return { text, skipped };
}
