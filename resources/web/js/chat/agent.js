// One answer of the assistant: stream the reply, run the tools the model asks
// for, give their results back, and repeat until the model answers without
// tools, the person stops it, or the step limit is reached. Every call the
// model makes gets an answer in the conversation, so the history stays valid
// for both protocols even after Stop.
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const Tools = () => window.VeskTools;

  const STOPPED = 'The person stopped the assistant before this ran.';
  const DECLINED = 'The person declined this action.';
  const DENIED = 'The person does not allow the assistant to act on this computer (the policy is set to never).';

  function systemPrompt(tools) {
    const lines = [
      'You are Vesk, a personal assistant on the person\'s own desktop computer.',
      'Today is ' + new Date().toString() + '.',
      'Answer in ' + (window.VeskUI.lang === 'zh-Hans' ? 'Simplified Chinese' : 'English')
        + ' unless the person writes in another language. Use Markdown where it helps.',
    ];
    if (tools.some((x) => x.name === 'mac_screenshot')) {
      lines.push('You can see and use this computer with the mac_ tools. Take a screenshot before pointer actions; '
        + 'coordinates are pixels of the last screenshot. Each action returns a fresh screenshot. '
        + 'Stop and ask the person when something needs their decision.');
    }
    return lines.join('\n');
  }

  // hooks: tools() -> offered tools; assistant() -> {text(full), done(full)};
  // step(call) -> {running(), result(r), refused(text)}; ask(call, signal) -> boolean;
  // save(); notice(kind, text).
  async function answer(conv, hooks, signal) {
    const cfg = window.VeskProvider.config();
    let steps = 0;
    for (;;) {
      const offered = await hooks.tools();
      const view = hooks.assistant();
      const carried = window.VeskProviderWire.imagesCarried(conv.messages);
      let reply;
      try {
        reply = await window.VeskProvider.stream({
          system: systemPrompt(offered), messages: conv.messages, tools: offered, signal,
          onText: (_piece, full) => view.text(full),
        });
      } catch (e) {
        const partial = view.partial ? view.partial() : '';
        const interrupted = !!e && e.kind === 'interrupted';
        if (partial) {
          const m = { role: 'assistant', text: partial, calls: [], at: Date.now(), partial: true };
          if (interrupted) m.interrupted = true;
          conv.messages.push(m);
        }
        view.done(partial, { interrupted });
        if (e && e.kind === 'stopped') {
          hooks.save();
          return { status: 'stopped' };
        }
        if (interrupted) {
          // Shown as cut off, with what arrived; the person may try again.
          const text = partial ? t('chat.interruptedKept') : e.message;
          conv.messages.push({ role: 'notice', kind: 'interrupted', text, at: Date.now() });
          hooks.save();
          hooks.notice('interrupted', text);
          return { status: 'interrupted', error: text };
        }
        const text = e && e.message ? e.message : String(e);
        conv.messages.push({ role: 'notice', kind: 'error', text, at: Date.now() });
        const withheld = refusedImages(e, carried) ? withhold(carried) : '';
        if (withheld) conv.messages.push({ role: 'notice', kind: 'images', text: withheld, at: Date.now() });
        hooks.save();
        hooks.notice('error', text);
        if (withheld) hooks.notice('images', withheld);
        return { status: 'error', error: text };
      }
      const msg = { role: 'assistant', text: reply.text, calls: reply.calls, at: Date.now() };
      conv.messages.push(msg);
      view.done(reply.text, msg);
      hooks.save();
      if (!reply.calls.length) return { status: 'done' };

      let ended = '';
      for (const call of reply.calls) {
        const step = hooks.step(call);
        const answerWith = (text, ok, image) => {
          const m = { role: 'tool', callId: call.id, name: call.name, text, ok, at: Date.now() };
          if (image) m.image = image;
          conv.messages.push(m);
          return m;
        };
        if (ended || signal.aborted) {
          ended = ended || 'stopped';
          step.refused(answerWith(Tools().failure(ended === 'limit' ? limitText(cfg) : STOPPED), false), ended);
          continue;
        }
        const problem = Tools().check(call, offered);
        if (problem) {
          step.refused(answerWith(Tools().failure(problem), false), 'malformed');
          continue;
        }
        if (steps >= cfg.maxSteps) {
          ended = 'limit';
          step.refused(answerWith(Tools().failure(limitText(cfg)), false), 'limit');
          continue;
        }
        steps++;
        if (Tools().acting(call.name)) {
          const policy = Tools().policy();
          if (policy === 'deny') {
            step.refused(answerWith(Tools().failure(DENIED), false), 'denied');
            continue;
          }
          if (policy === 'ask') {
            const yes = await hooks.ask(call, signal, step);
            if (signal.aborted) {
              ended = 'stopped';
              step.refused(answerWith(Tools().failure(STOPPED), false), 'stopped');
              continue;
            }
            if (!yes) {
              step.refused(answerWith(Tools().failure(DECLINED), false), 'declined');
              continue;
            }
          }
        }
        step.running(steps, cfg.maxSteps);
        const r = await Promise.race([Tools().run(call, signal), aborted(signal)]);
        if (!r) {
          // Stop wins at once; whatever the tool does later is not given to the model.
          ended = 'stopped';
          step.refused(answerWith(Tools().failure(STOPPED), false), 'stopped');
          continue;
        }
        step.result(answerWith(r.text, r.ok, r.image));
      }
      hooks.save();
      if (ended === 'stopped' || signal.aborted) return { status: 'stopped' };
      if (ended === 'limit') {
        const text = t('chat.stepLimit', { n: cfg.maxSteps });
        conv.messages.push({ role: 'notice', kind: 'limit', text, at: Date.now() });
        hooks.save();
        hooks.notice('limit', text);
        return { status: 'limit' };
      }
    }
  }

  // Whether a failed request may have been refused for the images it carried.
  // A model that reads no images answers such a request with a client error
  // (llama.cpp 400, others 415 or 422) or, on some servers, 500; a refused
  // key, a wrong address, a rate limit, an overloaded gateway or a broken
  // stream say nothing about the images, and keep them.
  const IMAGE_REFUSALS = new Set([400, 413, 415, 422, 500]);
  function refusedImages(e, carried) {
    return !!e && e.kind === 'http' && IMAGE_REFUSALS.has(e.status)
      && (carried.attached.length > 0 || carried.shots.length > 0);
  }

  // Marks the images the refused request carried so later requests send
  // each only as a line of text; returns the note that tells the person.
  function withhold(carried) {
    for (const x of carried.attached) x.withheld = true;
    for (const m of carried.shots) m.imageWithheld = true;
    const names = carried.attached.map((x) => x.name);
    if (carried.shots.length) names.push(t('chat.withheldShots'));
    return t('chat.imagesWithheld', { names: names.join(', ') });
  }

  const limitText = (cfg) => 'Stopped: the limit of ' + cfg.maxSteps
    + ' tool steps for one answer was reached. Tell the person what you did so far.';

  function aborted(signal) {
    return new Promise((resolve) => {
      if (signal.aborted) resolve(null);
      else signal.addEventListener('abort', () => resolve(null), { once: true });
    });
  }

  // Whether the conversation ends in an answer the provider cut off.
  function canRetry(conv) {
    const last = conv && conv.messages[conv.messages.length - 1];
    return !!last && last.role === 'notice' && last.kind === 'interrupted';
  }

  // Takes the cut-off answer and its notice away before the model is asked
  // again, so the conversation goes on from the message before them.
  function dropInterrupted(conv) {
    const msgs = conv.messages;
    while (msgs.length) {
      const last = msgs[msgs.length - 1];
      if ((last.role === 'notice' && last.kind === 'interrupted') || (last.role === 'assistant' && last.interrupted)) msgs.pop();
      else break;
    }
  }

  window.VeskAgent = Object.freeze({ answer, systemPrompt, canRetry, dropInterrupted });
})();
