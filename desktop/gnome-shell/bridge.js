// The shell's input sources and focused window on the session bus, shared by
// both extension formats: the build copies this file into each, and the
// GNOME 45 copy gains an export line. It imports nothing itself; the
// format's extension.js hands it what the shell offers.
//
// Every method answers or fails with a D-Bus error: a handler never lets a
// JavaScript exception reach the shell.

var BUS_NAME = 'org.morvanty.Zorvel';
var OBJECT_PATH = '/org/morvanty/Zorvel';
var INTERFACE_NAME = 'org.morvanty.Zorvel.Shell1';

var INTERFACE_XML = `<node>
  <interface name="org.morvanty.Zorvel.Shell1">
    <method name="Sources">
      <arg type="a(sssb)" direction="out" name="sources"/>
    </method>
    <method name="Current">
      <arg type="(sssb)" direction="out" name="source"/>
    </method>
    <method name="Activate">
      <arg type="s" direction="in" name="id"/>
    </method>
    <method name="FocusedWindowPid">
      <arg type="u" direction="out" name="pid"/>
    </method>
    <signal name="CurrentSourceChanged">
      <arg type="s" name="id"/>
    </signal>
    <signal name="SourcesChanged"/>
    <signal name="FocusChanged">
      <arg type="u" name="pid"/>
    </signal>
  </interface>
</node>`;

var ERROR_UNKNOWN_SOURCE = 'org.morvanty.Zorvel.Error.UnknownSource';
var ERROR_NO_CURRENT_SOURCE = 'org.morvanty.Zorvel.Error.NoCurrentSource';
var ERROR_FAILED = 'org.morvanty.Zorvel.Error.Failed';

// How long Activate waits for the shell to make a source current when it
// does not do so at once.
var ACTIVATE_TIMEOUT_MS = 2000;

// `shell` holds what the format's extension.js imported:
//   Gio, GLib, display (global.display),
//   inputSourceManager() (keyboard.js's getInputSourceManager),
//   ibusManager() (ibusManager.js's getIBusManager),
//   xkbInfo() (keyboardManager.js's getXkbInfo).
var InputSourceBridge = class {
    constructor(shell) {
        this._shell = shell;
        this._exported = null;
        this._nameId = 0;
        this._connections = [];
        this._waiting = new Set();
        // What the last signals told, so that the shell's repeats (it
        // announces its indicator's property updates as a change of the
        // current source) are not passed on.
        this._toldCurrent = null;
        this._toldSources = null;
    }

    enable() {
        const {Gio} = this._shell;
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        const manager = this._shell.inputSourceManager();
        this._connect(manager, 'current-source-changed', () => this._currentSourceChanged());
        this._connect(manager, 'sources-changed', () => this._sourcesChanged());
        this._toldCurrent = this._currentIdentifier();
        this._toldSources = this._sourcesKey();
        this._connect(this._shell.display, 'notify::focus-window', () => {
            this._emit('FocusChanged', new this._shell.GLib.Variant('(u)', [this._focusedPid()]));
        });
        this._nameId = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        for (const finish of this._waiting)
            finish(false);
        this._waiting.clear();
        for (const [object, id] of this._connections)
            object.disconnect(id);
        this._connections = [];
        if (this._nameId) {
            this._shell.Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
    }

    // ---- methods -------------------------------------------------------

    SourcesAsync(_params, invocation) {
        this._answer(invocation, () => {
            const list = this._sources().map(source => this._describe(source));
            return new this._shell.GLib.Variant('(a(sssb))', [list]);
        });
    }

    CurrentAsync(_params, invocation) {
        this._answer(invocation, () => {
            const current = this._shell.inputSourceManager().currentSource;
            if (!current) {
                invocation.return_dbus_error(ERROR_NO_CURRENT_SOURCE, 'The shell has no current input source');
                return null;
            }
            return new this._shell.GLib.Variant('((sssb))', [this._describe(current)]);
        });
    }

    ActivateAsync(params, invocation) {
        this._answer(invocation, () => {
            const [id] = params;
            const source = this._sources().find(candidate => this._identifier(candidate) === id);
            if (!source) {
                invocation.return_dbus_error(ERROR_UNKNOWN_SOURCE, `No input source '${id}'`);
                return null;
            }
            // What Super+Space does: the layout, the IBus engine, the
            // indicator and the recent-sources list all follow.
            source.activate(true);
            if (this._shell.inputSourceManager().currentSource === source)
                return new this._shell.GLib.Variant('()', []);
            this._answerWhenCurrent(source, invocation);
            return null;
        });
    }

    FocusedWindowPidAsync(_params, invocation) {
        this._answer(invocation, () => new this._shell.GLib.Variant('(u)', [this._focusedPid()]));
    }

    // ---- what the methods share ----------------------------------------

    // Runs `reply` and answers with its value; a null value means it
    // answered itself. An exception becomes a D-Bus error.
    _answer(invocation, reply) {
        try {
            const value = reply();
            if (value)
                invocation.return_value(value);
        } catch (e) {
            invocation.return_dbus_error(ERROR_FAILED, String(e));
        }
    }

    _answerWhenCurrent(source, invocation) {
        const {GLib} = this._shell;
        const manager = this._shell.inputSourceManager();
        let signalId = 0;
        let timeoutId = 0;
        const finish = made => {
            this._waiting.delete(finish);
            manager.disconnect(signalId);
            if (timeoutId)
                GLib.source_remove(timeoutId);
            if (made)
                invocation.return_value(new GLib.Variant('()', []));
            else
                invocation.return_dbus_error(ERROR_FAILED, 'The shell did not make the source current');
        };
        signalId = manager.connect('current-source-changed', () => {
            if (manager.currentSource === source)
                finish(true);
        });
        timeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ACTIVATE_TIMEOUT_MS, () => {
            timeoutId = 0;
            finish(false);
            return GLib.SOURCE_REMOVE;
        });
        this._waiting.add(finish);
    }

    // The shell's sources in its own order.
    _sources() {
        const byIndex = this._shell.inputSourceManager().inputSources;
        return Object.keys(byIndex)
            .map(Number)
            .sort((a, b) => a - b)
            .map(index => byIndex[index]);
    }

    // (identifier, display name, language, is a keyboard layout)
    _describe(source) {
        const isLayout = source.type === 'xkb';
        return [this._identifier(source), String(source.displayName || ''),
            this._language(source), isLayout];
    }

    // IBus's names: an IBus engine by its own name ('hangul'), a keyboard
    // layout by IBus's name for it, xkb:LAYOUT:VARIANT:LANGUAGE
    // ('us' gives 'xkb:us::eng', 'de+nodeadkeys' 'xkb:de:nodeadkeys:ger').
    _identifier(source) {
        if (source.type !== 'xkb')
            return source.id;
        return this._layoutEngine(source.id).name;
    }

    _language(source) {
        if (source.type !== 'xkb') {
            const engine = this._ibusEngine(source.id);
            return engine ? String(engine.get_language() || '') : '';
        }
        return this._layoutEngine(source.id).language;
    }

    // The IBus engine named after a layout, as IBus names it when IBus has
    // it; otherwise the same name from the layout's first language.
    _layoutEngine(layoutId) {
        const plus = layoutId.indexOf('+');
        const layout = plus < 0 ? layoutId : layoutId.slice(0, plus);
        const variant = plus < 0 ? '' : layoutId.slice(plus + 1);
        let languages = [];
        try {
            languages = this._shell.xkbInfo().get_languages_for_layout(layoutId) || [];
        } catch (e) {
            languages = [];
        }
        for (const code of languages) {
            const name = `xkb:${layout}:${variant}:${code}`;
            const engine = this._ibusEngine(name);
            if (engine)
                return {name, language: String(engine.get_language() || code)};
        }
        const code = languages.length > 0 ? languages[0] : '';
        return {name: `xkb:${layout}:${variant}:${code}`, language: code};
    }

    _ibusEngine(name) {
        try {
            return this._shell.ibusManager().getEngineDesc(name) || null;
        } catch (e) {
            return null;
        }
    }

    _focusedPid() {
        const window = this._shell.display.focus_window;
        if (!window)
            return 0;
        const pid = window.get_pid();
        return pid > 0 ? pid : 0;
    }

    _currentIdentifier() {
        const current = this._shell.inputSourceManager().currentSource;
        return current ? this._identifier(current) : '';
    }

    _sourcesKey() {
        return JSON.stringify(this._sources().map(source => this._describe(source)));
    }

    _currentSourceChanged() {
        const id = this._currentIdentifier();
        if (id === this._toldCurrent)
            return;
        this._toldCurrent = id;
        this._emit('CurrentSourceChanged', new this._shell.GLib.Variant('(s)', [id]));
    }

    _sourcesChanged() {
        const key = this._sourcesKey();
        if (key === this._toldSources)
            return;
        this._toldSources = key;
        this._emit('SourcesChanged', null);
    }

    _emit(name, parameters) {
        if (!this._exported)
            return;
        try {
            this._exported.emit_signal(name, parameters);
        } catch (e) {
            logError(e, 'zorvel: could not emit ' + name);
        }
    }

    _connect(object, signal, handler) {
        this._connections.push([object, object.connect(signal, handler)]);
    }
};
