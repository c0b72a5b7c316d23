// The assistant's tools on this computer: which ones the model is offered
// (from the "veskComputer" state), their JSON schemas, the check of each
// call before it runs, and the run itself through "veskComputer" "run".
(function () {
  'use strict';
  const { t } = window.VeskUI;

  const num = { type: 'number' };
  const DEFINITIONS = {
    mac_screenshot: {
      description: 'Take a screenshot of the main display. Returns its pixel width and height and the frontmost app; '
        + 'pointer coordinates of later actions are pixels of this image.',
      parameters: { type: 'object', properties: {}, additionalProperties: false },
    },
    mac_action: {
      description: 'Use the pointer or keyboard, then get a fresh screenshot. Coordinates are pixels of the last '
        + 'screenshot. Take a screenshot first.',
      parameters: {
        type: 'object',
        properties: {
          action: { type: 'string', enum: ['click', 'double_click', 'right_click', 'move', 'drag', 'scroll', 'type', 'key'] },
          x: num, y: num, to_x: num, to_y: num,
          amount: { type: 'number', minimum: -50, maximum: 50, description: 'Lines to scroll; positive scrolls down.' },
          text: { type: 'string', minLength: 1, maxLength: 2000, description: 'Text to type.' },
          keys: { type: 'string', description: 'A key such as return, or a combination such as ctrl+c.' },
        },
        required: ['action'],
        additionalProperties: false,
      },
    },
    mac_apps: {
      description: 'List the running apps and the windows on screen, front to back.',
      parameters: { type: 'object', properties: {}, additionalProperties: false },
    },
    mac_open: {
      description: 'Open an app by name, a web address (http or https) in the default browser, or a file by its absolute path.',
      parameters: {
        type: 'object',
        properties: { target: { type: 'string', minLength: 1, maxLength: 2048 } },
        required: ['target'],
        additionalProperties: false,
      },
    },
    mac_calendar: {
      description: 'Read calendar events in a date range (at most 92 days), or open reminders, optionally filtered by a search text.',
      parameters: {
        type: 'object',
        properties: {
          kind: { type: 'string', enum: ['events', 'reminders'] },
          from: { type: 'string', format: 'date-time', description: 'ISO 8601 start; default now.' },
          to: { type: 'string', format: 'date-time', description: 'ISO 8601 end; default 7 days after the start.' },
          limit: { type: 'integer', minimum: 1, maximum: 200 },
          query: { type: 'string' },
        },
        required: ['kind'],
        additionalProperties: false,
      },
    },
    mac_location: {
      description: "Get this computer's approximate location: coarse coordinates, town, region, country and time zone.",
      parameters: { type: 'object', properties: {}, additionalProperties: false },
    },
  };
  const COMPUTER = ['mac_screenshot', 'mac_action', 'mac_apps', 'mac_open'];
  // Tools that change something on the computer; the policy governs them.
  const ACTING = new Set(['mac_action', 'mac_open']);

  const hasComputer = () => !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskComputer);

  let state = null;
  async function refresh() {
    if (!hasComputer()) { state = null; return state; }
    try { state = await window.vesk.call('veskComputer', { operation: 'status' }); } catch (_) { state = null; }
    return state;
  }
  window.addEventListener('vesk-computer-changed', () => { refresh(); });

  // The tools offered to the model now, as {name, description, parameters}.
  async function available() {
    const s = await refresh();
    if (!s) return [];
    const names = [];
    if (s.enabled) names.push(...COMPUTER);
    if (s.calendar && (s.calendar.enabled || s.calendar.remindersEnabled)) names.push('mac_calendar');
    if (s.location && s.location.enabled) names.push('mac_location');
    return names.map((name) => Object.assign({ name }, DEFINITIONS[name]));
  }

  function typeOk(schema, v) {
    switch (schema.type) {
      case 'string': return typeof v === 'string';
      case 'number': return typeof v === 'number' && Number.isFinite(v);
      case 'integer': return Number.isInteger(v);
      default: return true;
    }
  }

  // Returns the reason a call is malformed (for the model), or '' when it may run.
  function check(call, offered) {
    if (!offered.some((x) => x.name === call.name)) {
      return 'There is no tool named "' + call.name + '". Use one of: ' + offered.map((x) => x.name).join(', ') + '.';
    }
    let input;
    try { input = JSON.parse(call.arguments === '' ? '{}' : call.arguments); } catch (_) {
      return 'The arguments of ' + call.name + ' are not valid JSON. Send one JSON object.';
    }
    if (!input || typeof input !== 'object' || Array.isArray(input)) {
      return 'The arguments of ' + call.name + ' must be one JSON object.';
    }
    const schema = DEFINITIONS[call.name].parameters;
    for (const key of schema.required || []) {
      if (!(key in input)) return 'The argument "' + key + '" of ' + call.name + ' is missing.';
    }
    for (const [key, v] of Object.entries(input)) {
      const p = schema.properties[key];
      if (!p) return 'The argument "' + key + '" is not one of ' + call.name + "'s arguments.";
      if (!typeOk(p, v)) return 'The argument "' + key + '" of ' + call.name + ' must be a ' + p.type + '.';
      if (p.enum && !p.enum.includes(v)) return 'The argument "' + key + '" must be one of: ' + p.enum.join(', ') + '.';
    }
    if (new TextEncoder().encode(JSON.stringify(input)).length > 16384) return 'The arguments of ' + call.name + ' are too long.';
    return '';
  }

  const failure = (message) => JSON.stringify({ error: message, ok: false });

  // Stops the shell's tool runs in progress at once (typing, a drag, a wait).
  function cancel() {
    if (!hasComputer()) return Promise.resolve();
    return window.vesk.call('veskComputer', { operation: 'cancel' }).catch(() => {});
  }

  // Runs one checked call; resolves {ok, text, image}. Errors of the bridge
  // (switch off, refused) become failures addressed to the model. When
  // `signal` aborts (Stop) while it runs, the shell stops the action too:
  // ending the loop alone would let it go on typing.
  async function run(call, signal) {
    const input = call.arguments === '' ? '{}' : call.arguments;
    if (signal) signal.addEventListener('abort', cancel, { once: true });
    try {
      const r = await window.vesk.call('veskComputer', { operation: 'run', tool: call.name, input: JSON.stringify(JSON.parse(input)) });
      return { ok: !!r.ok, text: String(r.text || ''), image: r.image ? String(r.image) : '' };
    } catch (e) {
      return { ok: false, text: failure(e && e.message ? e.message : String(e)), image: '' };
    } finally {
      if (signal) signal.removeEventListener('abort', cancel);
    }
  }

  const policy = () => (state && ['ask', 'allow', 'deny'].includes(state.policy) ? state.policy : 'ask');

  // A short line for the person saying what a call does. Text from the
  // model shows its hidden characters and, when cut, says so.
  function describe(call) {
    let a = {};
    try { a = JSON.parse(call.arguments || '{}') || {}; } catch (_) { /* shown raw below */ }
    const n = (v) => (typeof v === 'number' ? Math.round(v) : '?');
    const shown = (v, max) => window.VeskShown.line(String(v || ''), max);
    switch (call.name) {
      case 'mac_screenshot': return t('step.screenshot');
      case 'mac_apps': return t('step.apps');
      case 'mac_location': return t('step.location');
      case 'mac_open': return t('step.open', { target: shown(a.target, 200) });
      case 'mac_calendar': return t(a.kind === 'reminders' ? 'step.reminders' : 'step.calendar');
      case 'mac_action':
        switch (a.action) {
          case 'type': return t('step.type', { text: shown(a.text, 80) });
          case 'key': return t('step.key', { keys: shown(a.keys, 80) });
          case 'scroll': return t('step.scroll', { amount: n(a.amount) });
          case 'drag': return t('step.drag', { x: n(a.x), y: n(a.y), tx: n(a.to_x), ty: n(a.to_y) });
          default: {
            const known = ['click', 'double_click', 'right_click', 'move'].includes(a.action);
            return t('step.pointer', { action: known ? t('step.action.' + a.action) : shown(a.action || '?', 40), x: n(a.x), y: n(a.y) });
          }
        }
      default: return shown(call.name, 80);
    }
  }

  window.VeskTools = Object.freeze({ available, check, run, cancel, refresh, policy, describe, failure,
    acting: (name) => ACTING.has(name), hasComputer, DEFINITIONS, state: () => state });
})();
