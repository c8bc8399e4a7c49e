// The page's keyboard as the PC's: KeyboardEvent.code (the key's place on the board, whatever the
// layout) to scan code set 1, as the keyboard controller receives it. The table is the native
// host's own (host/run/keys.cpp), taken from the module once it has loaded: the window, the page
// and `vorn render --key` know the same keys by the same codes.

let table = {};  // code -> [make codes, break codes]

export function useKeyTable(module) {
  table = JSON.parse(module.UTF8ToString(module._vorn_key_table()));
}

// The codes the PC gets for one key event: [] for keys it has not got.
export function scanCodes(event) {
  const down = event.type === 'keydown';
  if (event.code === 'Pause') {
    // Pause with Ctrl is Break, which the BIOS takes from Ctrl and Scroll Lock's code. Pause alone
    // would stop a real PC's BIOS until the next key, which nothing here wants.
    const scroll = table.ScrollLock;
    return event.ctrlKey && scroll && !(down && event.repeat) ? scroll[down ? 0 : 1] : [];
  }
  const key = table[event.code];
  if (!key) return [];
  // A held key is one press: the key log that replays the run holds presses and releases.
  if (down && event.repeat) return [];
  return key[down ? 0 : 1];
}

// A press and release of one of the digits 2..5, the answers to the port prompt.
export function digitPress(digit) {
  const make = 0x01 + digit;
  return [make, make | 0x80];
}
