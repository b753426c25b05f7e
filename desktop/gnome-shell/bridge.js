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
      <arg type="b" direction="out" name="pending"/>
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
    <property name="OwnsName" type="b" access="read"/>
  </interface>
</node>`;

var ERROR_UNKNOWN_SOURCE = 'org.morvanty.Zorvel.Error.UnknownSource';
var ERROR_NO_CURRENT_SOURCE = 'org.morvanty.Zorvel.Error.NoCurrentSource';
var ERROR_FAILED = 'org.morvanty.Zorvel.Error.Failed';

// How long an activation waits for the shell to make a source current, and
// the engine to take the mode asked for, when they do not do so at once.
// Activate itself answers as soon as the shell has the request; where the
// switch ends, CurrentSourceChanged tells.
var ACTIVATE_TIMEOUT_MS = 2000;

// The longest identifier Activate looks for, in UTF-8 bytes: far past any
// layout's or engine's name. A longer one is refused before any search, and
// its error echoes only its first ECHOED_ID_CHARACTERS characters.
var MAX_ID_BYTES = 256;
var ECHOED_ID_CHARACTERS = 32;

// How long a change to an engine that keeps a mode is held back until the
// engine tells its properties: until then the shell holds the ones of the
// engine's previous instance, and a new instance starts in a mode of its own.
// The shell misses a registration that comes before it heard of the new
// engine; then, after this wait, an activation asks for its mode blindly and
// reads the engine's update (see _registrationMissed), within the backend's
// 700 ms for a switch.
var REGISTRATION_WAIT_MS = 400;

// IBus.PropState, the states of an engine's property.
var PROP_UNCHECKED = 0;
var PROP_CHECKED = 1;

// The engines that keep an input mode of their own, by IBus engine name. The
// shell is IBus's panel: it holds each engine's properties as the engine
// registers and updates them, and activates them for the user's menu. Each
// mode the user can be in is a source: the mode that types the engine's
// script keeps the engine's name ('' here, hangul), the others are
// ENGINE@MODE (hangul@latin). `read(find)` gives the mode the engine's
// properties show (`find(key)` gives one of them, or null), null when they do
// not tell; `request` the property activation that asks for a mode. A mode
// that types the plain layout's letters is 'latin'.
var ENGINE_MODES = {
    // ibus-hangul: the toggle InputMode is checked in Hangul mode; the
    // engine switches to the other mode on any activation of it.
    hangul: {
        modes: ['', 'latin'],
        read: find => {
            const mode = find('InputMode');
            if (!mode)
                return null;
            return mode.get_state() === PROP_CHECKED ? '' : 'latin';
        },
        request: mode => ['InputMode', mode === '' ? PROP_CHECKED : PROP_UNCHECKED],
    },
    // ibus-anthy: the menu InputMode shows the mode by its symbol and holds a
    // radio item per mode; activating an item checked sets that mode. (The
    // items' own states are not a reading: the engine updates only the one
    // activated.)
    anthy: {
        modes: ['', 'latin', 'katakana', 'halfwidth-katakana', 'wide-latin'],
        read: find => symbolMode(find, 'InputMode', {
            'あ': '', '_A': 'latin', 'ア': 'katakana', '_ｱ': 'halfwidth-katakana', 'Ａ': 'wide-latin',
        }),
        request: mode => [ANTHY_MODE_ITEMS[mode], PROP_CHECKED],
    },
    // ibus-libpinyin: the button InputMode shows 中 in Chinese mode and 英 in
    // English mode; the engine switches to the other mode on any activation.
    libpinyin: {
        modes: ['', 'latin'],
        read: find => symbolMode(find, 'InputMode', {'中': '', '英': 'latin'}),
        request: () => ['InputMode', PROP_UNCHECKED],
    },
    // ibus-mozc: as ibus-anthy, the menu InputMode shows the mode by its
    // symbol and an item activated checked sets its mode. Its direct input
    // (A) types the plain layout's letters; its own Latin mode (_A) composes
    // them as it composes kana, and is halfwidth-latin.
    'mozc-jp': {
        modes: ['', 'latin', 'katakana', 'halfwidth-katakana', 'halfwidth-latin', 'wide-latin'],
        read: find => symbolMode(find, 'InputMode', {
            'あ': '', 'A': 'latin', 'ア': 'katakana', '_ｱ': 'halfwidth-katakana',
            '_A': 'halfwidth-latin', 'Ａ': 'wide-latin',
        }),
        request: mode => [MOZC_MODE_ITEMS[mode], PROP_CHECKED],
    },
};

var ANTHY_MODE_ITEMS = {
    '': 'InputMode.Hiragana',
    'latin': 'InputMode.Latin',
    'katakana': 'InputMode.Katakana',
    'halfwidth-katakana': 'InputMode.HalfWidthKatakana',
    'wide-latin': 'InputMode.WideLatin',
};

var MOZC_MODE_ITEMS = {
    '': 'InputMode.Hiragana',
    'latin': 'InputMode.Direct',
    'katakana': 'InputMode.Katakana',
    'halfwidth-katakana': 'InputMode.HalfWidthKatakana',
    'halfwidth-latin': 'InputMode.Latin',
    'wide-latin': 'InputMode.WideLatin',
};

// How a mode other than the script's is shown after the engine's name.
var MODE_NAMES = {
    'latin': 'Latin',
    'katakana': 'Katakana',
    'halfwidth-katakana': 'Halfwidth Katakana',
    'halfwidth-latin': 'Halfwidth Latin',
    'wide-latin': 'Wide Latin',
};

// The property `key` in an IBus.PropList, searched through its menus.
function findProperty(props, key) {
    if (!props)
        return null;
    for (let i = 0, prop; (prop = props.get(i)) != null; ++i) {
        if (prop.get_key() === key)
            return prop;
        const inner = findProperty(prop.get_sub_props(), key);
        if (inner)
            return inner;
    }
    return null;
}

// Whether `text` takes more than `limit` bytes in UTF-8, without encoding it.
function exceedsBytes(text, limit) {
    // Each UTF-16 unit takes at least one byte.
    if (text.length > limit)
        return true;
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
        const unit = text.charCodeAt(i);
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.length) {
            bytes += 4;  // a surrogate pair, one code point
            i += 1;
        } else {
            bytes += 3;
        }
    }
    return bytes > limit;
}

// The first `count` characters of `text`, a surrogate pair kept whole.
function prefixOf(text, count) {
    return Array.from(text.slice(0, 2 * count)).slice(0, count).join('');
}

// The mode that the symbol of property `key` stands for in `symbols`.
function symbolMode(find, key, symbols) {
    const prop = find(key);
    const symbol = prop && prop.get_symbol ? prop.get_symbol() : null;
    const text = symbol ? symbol.get_text() : null;
    return text in symbols ? symbols[text] : null;
}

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
        // The shell's current source as last seen, and the one among them
        // whose engine has not told its properties yet (see
        // REGISTRATION_WAIT_MS), with the timer that stops waiting for it.
        this._lastSource = null;
        this._unregistered = null;
        this._registrationTimeoutId = 0;
        // A source whose engine did not register its properties in time (the
        // shell can miss a registration that comes before it heard of the new
        // engine): what it holds is not a reading until the engine updates one.
        this._unknownMode = null;
        // The source whose engine was asked for a mode and has not answered
        // with an update yet.
        this._requestedOf = null;
        // The engine's updates of properties the shell could not keep, by
        // engine and key (see _modeOf).
        this._updates = new Map();
        // Activations under way: what the shell and the engine pass through
        // meanwhile is not told, only where they end.
        this._activations = 0;
        // Their steps, called once an engine's properties are known.
        this._steps = new Set();
        // The identifier of the last switch asked for and not yet begun, and
        // the idle that begins it: requests that queue up while the shell is
        // busy are carried out once, the last one.
        this._requestedId = null;
        this._requestIdleId = 0;
        this._hangulSettings = null;
        // What Sources and Current answer, described once per list of the
        // shell's (see _catalogue), and FocusedWindowPid's last answer: a
        // call allocates nothing of its own in the shell.
        this._described = null;
        this._pidAnswer = null;
        this._activateAnswers = [false, true].map(
            pending => new shell.GLib.Variant('(b)', [pending]));
        // Whether the shell holds BUS_NAME; while another process holds it,
        // the extension waits in the name's queue and says so.
        this._ownsName = false;
        this._heldElsewhere = false;
    }

    enable() {
        const {Gio} = this._shell;
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        const manager = this._shell.inputSourceManager();
        this._lastSource = manager.currentSource;
        this._connect(manager, 'current-source-changed', () => this._currentSourceChanged());
        this._connect(manager, 'sources-changed', () => this._sourcesChanged());
        this._connect(this._shell.ibusManager(), 'properties-registered',
            (_im, engine) => this._propertiesRegistered(engine));
        // Connected after the shell's own handler: the update has been taken.
        this._connect(this._shell.ibusManager(), 'property-updated', (_im, engine, prop) => {
            const current = this._shell.inputSourceManager().currentSource;
            if (current && current.id === engine && !current.properties)
                this._updates.set(`${engine}\n${prop.get_key()}`, prop);
            let answered = false;
            if (this._unknownMode && this._unknownMode.id === engine) {
                this._unknownMode = null;
                answered = true;
            }
            if (this._requestedOf && this._requestedOf.id === engine) {
                this._requestedOf = null;
                answered = true;
            }
            if (answered)
                this._settled();
        });
        this._hangulSettings = this._settingsWithKey('org.freedesktop.ibus.engine.hangul',
            'disable-latin-mode');
        if (this._hangulSettings) {
            this._connect(this._hangulSettings, 'changed::disable-latin-mode',
                () => this._sourcesChanged());
        }
        this._toldCurrent = this._currentIdentifier();
        this._toldSources = this._sourcesKey();
        this._connect(this._shell.display, 'notify::focus-window', () => {
            this._emit('FocusChanged', new this._shell.GLib.Variant('(u)', [this._focusedPid()]));
        });
        // Another process may hold the name (the request then waits in the
        // name's queue, and the bus hands the name over when that process
        // lets go): the lost handler says so.
        this._nameId = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null,
            () => this._guard(() => this._nameOwned(true)),
            () => this._guard(() => this._nameOwned(false)));
    }

    disable() {
        for (const finish of this._waiting)
            finish(false);
        this._waiting.clear();
        for (const [object, id] of this._connections)
            object.disconnect(id);
        this._connections = [];
        this._stopWaitingForRegistration();
        if (this._requestIdleId) {
            this._shell.GLib.source_remove(this._requestIdleId);
            this._requestIdleId = 0;
        }
        this._requestedId = null;
        this._hangulSettings = null;
        this._described = null;
        this._pidAnswer = null;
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
        this._answer(invocation, () => this._catalogue().sourcesAnswer);
    }

    CurrentAsync(_params, invocation) {
        this._answer(invocation, () => {
            const current = this._currentEntry();
            if (!current) {
                invocation.return_dbus_error(ERROR_NO_CURRENT_SOURCE, 'The shell has no current input source');
                return null;
            }
            return this._currentAnswer(current);
        });
    }

    // Answers as soon as the shell has the request: `pending` false when the
    // source is already current in the mode named (nothing will be told),
    // true when the switch is under way; CurrentSourceChanged then tells
    // where it ended. The shell may be too busy to carry a switch out at
    // once (a frame to draw, an engine starting): its caller is not held
    // meanwhile, and of the requests that queue up only the last is carried
    // out.
    ActivateAsync(params, invocation) {
        this._answer(invocation, () => {
            const [id] = params;
            if (exceedsBytes(id, MAX_ID_BYTES)) {
                invocation.return_dbus_error(ERROR_UNKNOWN_SOURCE,
                    `No input source '${prefixOf(id, ECHOED_ID_CHARACTERS)}…' ` +
                    `(an identifier has at most ${MAX_ID_BYTES} bytes)`);
                return null;
            }
            const entry = this._catalogue().byId.get(id);
            if (!entry) {
                invocation.return_dbus_error(ERROR_UNKNOWN_SOURCE, `No input source '${id}'`);
                return null;
            }
            const pending = !this._holds(entry);
            if (pending)
                this._request(id);
            return this._activateAnswers[pending ? 1 : 0];
        });
    }

    FocusedWindowPidAsync(_params, invocation) {
        this._answer(invocation, () => {
            const pid = this._focusedPid();
            if (!this._pidAnswer || this._pidAnswer.pid !== pid)
                this._pidAnswer = {pid, value: new this._shell.GLib.Variant('(u)', [pid])};
            return this._pidAnswer.value;
        });
    }

    get OwnsName() {
        return this._ownsName;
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

    // Whether the entry's source is current, in the entry's mode, with
    // nothing under way or waited for that could still change it.
    _holds(entry) {
        const source = entry.source;
        if (this._requestedId !== null || this._activations > 0 ||
            this._shell.inputSourceManager().currentSource !== source)
            return false;
        if (entry.mode === null)
            return true;
        return this._unregistered !== source && this._unknownMode !== source &&
            this._modeOf(source) === entry.mode;
    }

    // Asks for a switch: the last request before the shell gets round to it
    // replaces the ones before, which are never carried out. Begun from the
    // main loop at the priority of the shell's method calls, after the calls
    // it has already received, and before its next frame is drawn.
    _request(id) {
        const {GLib} = this._shell;
        this._requestedId = id;
        if (this._requestIdleId)
            return;
        this._requestIdleId = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._requestIdleId = 0;
            const requested = this._requestedId;
            this._requestedId = null;
            this._guard(() => {
                // The list may have changed since: the identifier is looked
                // up again, and one that went is not switched to.
                const entry = this._catalogue().byId.get(requested);
                if (entry)
                    this._activate(entry);
                else
                    this._currentSourceChanged();
            });
            return GLib.SOURCE_REMOVE;
        });
    }

    // Makes the entry's source current as Super+Space does (the layout, the
    // IBus engine, the indicator and the recent-sources list all follow),
    // then puts its engine in the entry's mode as the indicator's menu
    // does. Only where they end is told.
    _activate(entry) {
        const {GLib} = this._shell;
        const manager = this._shell.inputSourceManager();
        let signalId = 0;
        let timeoutId = 0;
        let requests = 0;
        let askedUnknown = false;
        let requestedHere = false;
        let step = null;
        const finish = made => {
            if (!this._waiting.has(finish))
                return;
            this._waiting.delete(finish);
            this._steps.delete(step);
            if (requestedHere && this._requestedOf === entry.source)
                this._requestedOf = null;
            manager.disconnect(signalId);
            if (timeoutId)
                GLib.source_remove(timeoutId);
            this._activations -= 1;
            if (!made)
                log(`zorvel: the switch to ${entry.id} did not end there`);
            this._guard(() => this._currentSourceChanged());
        };
        // Called on every change until the source is current and, for an
        // engine that keeps a mode, in the mode asked for. Once another source
        // is made current (the user, or a later request), this one has lost:
        // it ends at once, and the change is told.
        let wasCurrent = false;
        step = () => {
            try {
                if (manager.currentSource !== entry.source) {
                    if (wasCurrent)
                        finish(false);
                    return;
                }
                wasCurrent = true;
                if (entry.mode === null) {
                    finish(true);
                    return;
                }
                if (this._unregistered === entry.source)
                    return;
                // Properties the engine never registered are its previous
                // instance's: the mode is asked for all the same, and the
                // engine's update then tells the truth, and is asked once more
                // where that is not yet the mode.
                const known = this._unknownMode !== entry.source;
                if (known && this._modeOf(entry.source) === entry.mode) {
                    finish(true);
                    return;
                }
                // One request at a time for an engine, whoever asks: two
                // activations at once must not toggle it twice.
                if (this._requestedOf === entry.source)
                    return;
                if (requests >= 2 || (requests === 1 && !(known && askedUnknown)))
                    return;
                requests += 1;
                askedUnknown = !known;
                this._requestedOf = entry.source;
                requestedHere = true;
                const [key, state] = entry.engine.request(entry.mode);
                this._shell.ibusManager().activateProperty(key, state);
            } catch (e) {
                finish(false);
            }
        };
        this._activations += 1;
        this._waiting.add(finish);
        this._steps.add(step);
        // The shell announces the engine's property updates for the current
        // source as a change of it, after it has taken them.
        signalId = manager.connect('current-source-changed', step);
        timeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ACTIVATE_TIMEOUT_MS, () => {
            timeoutId = 0;
            finish(false);
            return GLib.SOURCE_REMOVE;
        });
        try {
            // An engine that keeps a mode is not activated again while
            // current: that would start it anew, in its own first mode.
            if (manager.currentSource !== entry.source || !entry.engine)
                entry.source.activate(true);
        } catch (e) {
            finish(false);
            return;
        }
        step();
    }

    // The shell's sources in its own order.
    _sources() {
        const byIndex = this._shell.inputSourceManager().inputSources;
        return Object.keys(byIndex)
            .map(Number)
            .sort((a, b) => a - b)
            .map(index => byIndex[index]);
    }

    // What can be selected, in the shell's order: each source, and an
    // engine that keeps a mode once per mode. An entry is {id, source,
    // engine (its ENGINE_MODES entry, or null), mode (null for a source
    // without modes)}.
    _entries() {
        const entries = [];
        for (const source of this._sources()) {
            const engine = this._modesOf(source);
            if (!engine) {
                entries.push({id: this._identifier(source, null), source, engine: null, mode: null});
                continue;
            }
            for (const mode of this._availableModes(source, engine))
                entries.push({id: this._identifier(source, mode), source, engine, mode});
        }
        return entries;
    }

    // The entries with their descriptions and the answers made of them,
    // made once per list of the shell's: anew after the shell's
    // sources-changed (which it also sends once IBus has told it its
    // engines, whose languages the descriptions hold) and after a change of
    // ibus-hangul's modes.
    _catalogue() {
        if (this._described)
            return this._described;
        const {GLib} = this._shell;
        const entries = this._entries();
        const byId = new Map();
        for (const entry of entries) {
            entry.description = this._describe(entry);
            if (!byId.has(entry.id))
                byId.set(entry.id, entry);
        }
        const list = entries.map(entry => entry.description);
        this._described = {
            entries,
            byId,
            key: JSON.stringify(list),
            sourcesAnswer: new GLib.Variant('(a(sssb))', [list]),
        };
        return this._described;
    }

    // The current entry: from the catalogue where it has it, so that its
    // answer is made once.
    _currentEntry() {
        const current = this._shell.inputSourceManager().currentSource;
        if (!current)
            return null;
        const engine = this._modesOf(current);
        const mode = engine ? this._modeOf(current) : null;
        for (const entry of this._catalogue().entries) {
            if (entry.source === current && entry.mode === mode)
                return entry;
        }
        return {id: this._identifier(current, mode), source: current, engine, mode};
    }

    _currentAnswer(entry) {
        if (!entry.currentAnswer) {
            const description = entry.description || this._describe(entry);
            entry.currentAnswer = new this._shell.GLib.Variant('((sssb))', [description]);
        }
        return entry.currentAnswer;
    }

    _modesOf(source) {
        if (source.type === 'xkb' || !Object.prototype.hasOwnProperty.call(ENGINE_MODES, source.id))
            return null;
        return ENGINE_MODES[source.id];
    }

    // ibus-hangul with the user's disable-latin-mode stays in Hangul mode.
    _availableModes(source, engine) {
        if (source.id === 'hangul' && this._hangulSettings) {
            if (this._hangulSettings.get_boolean('disable-latin-mode'))
                return [''];
        }
        return engine.modes;
    }

    // The mode the engine is in, as its properties in the shell show it.
    // Where they do not tell (the engine has not registered them, or hides
    // its mode), the script's mode: the engine's own name, which is what a
    // user who selected the engine expects it to type.
    _modeOf(source) {
        const engine = this._modesOf(source);
        // The shell's copy of the properties, or, where it has none (its list
        // was made anew while IBus kept the engine, which then registers
        // nothing), the engine's own updates since the source became current:
        // the shell passes them on but has nowhere to keep them.
        const find = key => findProperty(source.properties, key) ||
            this._updates.get(`${source.id}\n${key}`) || null;
        let mode = null;
        try {
            mode = engine.read(find);
        } catch (e) {
            mode = null;
        }
        return mode === null ? '' : mode;
    }

    // (identifier, display name, language, is a keyboard layout)
    _describe(entry) {
        const {source, mode} = entry;
        const displayName = String(source.displayName || '');
        if (mode === 'latin')
            return [entry.id, `${displayName} (Latin)`, 'en', true];
        if (mode)
            return [entry.id, `${displayName} (${MODE_NAMES[mode] || mode})`, this._language(source), false];
        return [entry.id, displayName, this._language(source), source.type === 'xkb'];
    }

    // A keyboard layout by IBus's name for it, xkb:LAYOUT:VARIANT:LANGUAGE
    // ('us' gives 'xkb:us::eng', 'de+nodeadkeys' 'xkb:de:nodeadkeys:ger');
    // an IBus engine by its own name, as IBus itself names it, and a mode
    // other than the script's as ENGINE@MODE ('hangul', 'hangul@latin').
    _identifier(source, mode) {
        if (source.type === 'xkb')
            return this._layoutEngine(source.id).name;
        return mode ? `${source.id}@${mode}` : source.id;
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

    // The settings of an installed schema that has `key`, read only; null
    // otherwise (GSettings ends the process on a key its schema lacks).
    _settingsWithKey(schemaId, key) {
        const {Gio} = this._shell;
        try {
            const source = Gio.SettingsSchemaSource.get_default();
            const schema = source ? source.lookup(schemaId, true) : null;
            if (!schema || !schema.has_key(key))
                return null;
            return new Gio.Settings({schema_id: schemaId});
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
        const current = this._currentEntry();
        return current ? current.id : '';
    }

    _sourcesKey() {
        return this._catalogue().key;
    }

    // Tells a change of the current source, or of its engine's mode (the
    // user's Hangul key, Shift+Space, the indicator's menu), once it has
    // settled: not while an activation is under way, and, when the shell
    // has just made an engine with modes current, not before the engine has
    // told its properties (or REGISTRATION_WAIT_MS has passed).
    _currentSourceChanged() {
        const current = this._shell.inputSourceManager().currentSource;
        if (current !== this._lastSource) {
            this._lastSource = current;
            this._unknownMode = null;
            this._requestedOf = null;
            this._updates.clear();
            this._stopWaitingForRegistration();
            if (current && this._modesOf(current))
                this._waitForRegistration(current);
        }
        if (this._unregistered || this._activations > 0 || this._requestedId !== null)
            return;
        const id = this._currentIdentifier();
        if (id === this._toldCurrent)
            return;
        this._toldCurrent = id;
        this._emit('CurrentSourceChanged', new this._shell.GLib.Variant('(s)', [id]));
    }

    _waitForRegistration(source) {
        const {GLib} = this._shell;
        this._unregistered = source;
        this._registrationTimeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, REGISTRATION_WAIT_MS, () => {
            this._registrationTimeoutId = 0;
            this._guard(() => this._registrationMissed(source));
            return GLib.SOURCE_REMOVE;
        });
    }

    _stopWaitingForRegistration() {
        this._unregistered = null;
        if (this._registrationTimeoutId) {
            this._shell.GLib.source_remove(this._registrationTimeoutId);
            this._registrationTimeoutId = 0;
        }
    }

    _propertiesRegistered(engineName) {
        const awaited = this._unregistered && this._unregistered.id === engineName;
        const unknown = this._unknownMode && this._unknownMode.id === engineName;
        if (!awaited && !unknown)
            return;
        this._unknownMode = null;
        this._stopWaitingForRegistration();
        this._settled();
    }

    _registrationMissed(source) {
        this._stopWaitingForRegistration();
        this._unknownMode = source;
        this._settled();
    }

    // What the engine's properties now tell reaches the activations under
    // way, then observers.
    _settled() {
        for (const step of [...this._steps])
            step();
        this._currentSourceChanged();
    }

    _sourcesChanged() {
        this._described = null;
        const key = this._sourcesKey();
        if (key === this._toldSources)
            return;
        this._toldSources = key;
        this._emit('SourcesChanged', null);
    }

    // The bus gave the shell BUS_NAME, or another process holds it (the
    // shell's request waits in the name's queue) or took it over. Told in the
    // shell's log and by the OwnsName property, which answers at the shell's
    // own bus name (org.gnome.Shell) whoever holds BUS_NAME.
    _nameOwned(owned) {
        if (!this._exported)
            return;
        const changed = owned !== this._ownsName;
        this._ownsName = owned;
        if (changed) {
            this._exported.emit_property_changed('OwnsName',
                new this._shell.GLib.Variant('b', owned));
        }
        if (owned) {
            // Said only after it was said that another process held it.
            if (this._heldElsewhere)
                log(`zorvel: the shell now owns ${BUS_NAME}`);
            this._heldElsewhere = false;
            return;
        }
        this._heldElsewhere = true;
        const {Gio, GLib} = this._shell;
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [BUS_NAME]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, 1000, null, (connection, result) => this._guard(() => {
                let holder = 'no process';
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    holder = `process ${pid}`;
                } catch (e) {
                    holder = 'no process';
                }
                log(`zorvel: could not own ${BUS_NAME}: ${holder} holds it; the extension ` +
                    'waits in its queue, and programs do not reach this shell through it meanwhile');
            }));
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

    // Runs a handler of the shell's signals or timers: whatever it throws
    // stays here.
    _guard(handler) {
        try {
            handler();
        } catch (e) {
            logError(e, 'zorvel');
        }
    }

    _connect(object, signal, handler) {
        this._connections.push([object, object.connect(signal, (...args) => this._guard(() => handler(...args)))]);
    }
};
