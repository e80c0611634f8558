// Page side of the plug-in bridge: natives as promises, named events from the plug-in.
// Served from the bridge's root, so every address here is relative to this file.

const root = new URL(".", import.meta.url);
const callUrl = new URL("__bridge/call", root);
const eventsUrl = new URL("__bridge/events", root);
const answerEvent = "__answer";

// Call ids are unique across page loads: answers kept for an earlier load must not resolve ours.
const pageNonce = (globalThis.crypto && crypto.randomUUID) ? crypto.randomUUID() : String(Math.random()).slice(2);
let nextCallNumber = 1;
const pendingCalls = new Map();

const listeners = new Map();
let nextListenerNumber = 1;

// Calls wait until the event stream is open: their answers come back on it, and the plug-in keeps
// only so many answers for a page that is not listening.
const waitingCalls = [];

// Calls reach the plug-in in the order the page makes them: the plug-in queues a call for its
// message thread before it accepts the request, so each request goes out once the one before it
// was accepted. Requests sent side by side could overtake each other, and an older patch would
// then replace a newer one.
let lastRequest = Promise.resolve();
const source = new EventSource(eventsUrl);
source.onopen = () => {
  for (const send of waitingCalls.splice(0))
    send();
};
source.onmessage = (message) => {
  let envelope;
  try {
    envelope = JSON.parse(message.data);
  } catch {
    return;
  }
  if (envelope.name === answerEvent) {
    const call = pendingCalls.get(envelope.payload.id);
    if (call) {
      pendingCalls.delete(envelope.payload.id);
      call.resolve(envelope.payload.result);
    }
    return;
  }
  const handlers = listeners.get(envelope.name);
  if (!handlers)
    return;
  for (const handler of [...handlers.values()]) {
    try {
      handler(envelope.payload);
    } catch (error) {
      console.error(error);
    }
  }
};

/** A function that calls the plug-in's native `name` with its arguments and returns a promise of the answer. */
export function getNativeFunction(name) {
  return (...args) => new Promise((resolve, reject) => {
    const id = `${pageNonce}:${nextCallNumber++}`;
    pendingCalls.set(id, { resolve, reject });
    const fail = (error) => {
      pendingCalls.delete(id);
      reject(error);
    };
    const body = JSON.stringify({ id, name, args });   // the arguments as they are now, not when sent
    const send = () => {
      lastRequest = lastRequest.then(() => fetch(callUrl, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body,
        cache: "no-store",
      })).then((response) => {
        if (response.status !== 202)
          fail(new Error(`native "${name}" was refused (${response.status})`));
      }, fail);
    };
    if (source.readyState === EventSource.OPEN)
      send();
    else
      waitingCalls.push(send);
  });
}

/** Calls handler with the payload of every event `name`; returns the token removeEventListener takes. */
export function addEventListener(name, handler) {
  if (!listeners.has(name))
    listeners.set(name, new Map());
  const number = nextListenerNumber++;
  listeners.get(name).set(number, handler);
  return [name, number];
}

export function removeEventListener([name, number]) {
  listeners.get(name)?.delete(number);
}

/** The names of the events something listens to now: the page tour checks that each is handled. */
export function listenedEventNames() {
  return [...listeners].filter(([, handlers]) => handlers.size > 0).map(([name]) => name);
}
