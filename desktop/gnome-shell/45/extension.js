// The GNOME 45+ format: an ES module whose default export is the extension.

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as IBusManager from 'resource:///org/gnome/shell/misc/ibusManager.js';
import * as KeyboardManager from 'resource:///org/gnome/shell/misc/keyboardManager.js';
import * as Keyboard from 'resource:///org/gnome/shell/ui/status/keyboard.js';

import {InputSourceBridge} from './bridge.js';

export default class ZorvelExtension extends Extension {
    enable() {
        this._bridge = new InputSourceBridge({
            Gio,
            GLib,
            display: global.display,
            inputSourceManager: Keyboard.getInputSourceManager,
            ibusManager: IBusManager.getIBusManager,
            xkbInfo: KeyboardManager.getXkbInfo,
        });
        this._bridge.enable();
    }

    disable() {
        this._bridge?.disable();
        this._bridge = null;
    }
}
