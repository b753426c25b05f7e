// The GNOME 43-44 format: a script under the shell's imports, with
// init/enable/disable.

const {Gio, GLib} = imports.gi;
const IBusManager = imports.misc.ibusManager;
const KeyboardManager = imports.misc.keyboardManager;
const Keyboard = imports.ui.status.keyboard;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {InputSourceBridge} = Me.imports.bridge;

let bridge = null;

function init() {
}

function enable() {
    bridge = new InputSourceBridge({
        Gio,
        GLib,
        display: global.display,
        inputSourceManager: Keyboard.getInputSourceManager,
        ibusManager: IBusManager.getIBusManager,
        xkbInfo: KeyboardManager.getXkbInfo,
    });
    bridge.enable();
}

function disable() {
    if (bridge)
        bridge.disable();
    bridge = null;
}
