// The gateway's status page: reads the API with the token its user typed and
// shows the boxes, the queue by state, the latest messages with their history
// and the inbox, refreshed every few seconds; its form posts a message.
//
// The token is kept in this tab's session storage only, and goes out only in
// the Authorization header of the API's own requests. Everything the network
// sends (numbers, texts, names, details) is put in as text, never as markup.
'use strict';

(() => {
  const REFRESH_MS = 5000;
  const LATEST = 20;             // messages and incoming messages listed
  const TOKEN_KEY = 'ncsmsd.token';
  const STATES = ['queued', 'sending', 'sent', 'failed', 'unknown', 'expired', 'cancelled'];

  // Every text of the page, one table per language.
  const TEXTS = {
    zh: {
      title: 'NC 短信网关',
      tokenLabel: '访问令牌',
      connect: '连接',
      forget: '退出',
      needToken: '请输入访问令牌。令牌只保存在本标签页中，关闭后即清除。',
      badTokenText: '令牌只能由可见的 ASCII 字符组成。',
      tokenRefused: '令牌不被接受，请重新输入。',
      connecting: '正在连接…',
      updated: '更新于 {time}',
      unreachable: '无法连接网关，{seconds} 秒后重试。',
      failedStatus: '网关回答 {status}：{message}',
      boxes: '设备',
      noBoxes: '没有配置设备。',
      box_up: '在线',
      box_down: '离线',
      box_parked: '暂停使用',
      box_removed: '已移除',
      inFlight: '正在发送',
      waiting: '等待',
      sent: '已发送',
      failed: '失败',
      unknown: '未知',
      lastReport: '最后报告：{time}',
      noReport: '尚无报告',
      edition: '版本 {n}',
      daemon: '网关 {name}',
      queue: '队列',
      state_queued: '排队',
      state_sending: '发送中',
      state_sent: '已发送',
      state_failed: '失败',
      state_unknown: '未知',
      state_expired: '已过期',
      state_cancelled: '已取消',
      reason_tooLong: '内容过长',
      reason_modemFailed: '模块故障',
      reason_timeout: '无应答',
      reason_noReport: '无报告',
      reason_linkLost: '连接断开',
      reason_restart: '网关重启',
      reason_failed: '发送失败',
      reason_expired: '已过期',
      reason_cancelled: '已取消',
      reason_leaseExpired: '租约过期',
      messages: '最新短信',
      noMessages: '还没有短信。',
      colId: '编号',
      colTo: '号码',
      colText: '内容',
      colBox: '设备',
      colState: '状态',
      colAttempts: '次数',
      colUpdated: '更新时间',
      colHistory: '历史',
      colFrom: '发件号码',
      colBoxTime: '设备时间',
      colReceived: '收到时间',
      inbox: '收件箱',
      noInbox: '还没有收到短信。',
      send: '发送短信',
      fieldTo: '号码',
      fieldText: '内容',
      fieldBox: '设备',
      fieldOnUnknown: '结果未知时',
      anyBox: '任意设备',
      onUnknownFail: '记为未知',
      onUnknownRetry: '重新发送',
      submit: '发送',
      submitting: '正在提交…',
      accepted: '已接受，编号 {id}。',
      error_badField: '字段 {field} 有误：{message}',
      error_badJson: '请求有误：{message}',
      error_badNumber: '号码有误：只能是 1 到 20 位数字，前面可带 +（空格和 - 会去掉）。',
      error_queueFull: '队列已满，请稍后再试。',
      error_tooLarge: '内容太长。',
      error_network: '无法连接网关。',
      error_other: '网关回答 {status}：{message}',
    },
    en: {
      title: 'NC SMS gateway',
      tokenLabel: 'Access token',
      connect: 'Connect',
      forget: 'Sign out',
      needToken: 'Enter an access token. It is kept in this tab only and cleared when the tab closes.',
      badTokenText: 'A token is made of visible ASCII characters only.',
      tokenRefused: 'The token was not accepted; enter it again.',
      connecting: 'Connecting…',
      updated: 'Updated at {time}',
      unreachable: 'Cannot reach the gateway; trying again in {seconds} s.',
      failedStatus: 'The gateway answered {status}: {message}',
      boxes: 'Boxes',
      noBoxes: 'No boxes are configured.',
      box_up: 'Up',
      box_down: 'Down',
      box_parked: 'Parked',
      box_removed: 'Removed',
      inFlight: 'Sending',
      waiting: 'Waiting',
      sent: 'Sent',
      failed: 'Failed',
      unknown: 'Unknown',
      lastReport: 'Last report: {time}',
      noReport: 'No report yet',
      edition: 'edition {n}',
      daemon: 'gateway {name}',
      queue: 'Queue',
      state_queued: 'Queued',
      state_sending: 'Sending',
      state_sent: 'Sent',
      state_failed: 'Failed',
      state_unknown: 'Unknown',
      state_expired: 'Expired',
      state_cancelled: 'Cancelled',
      reason_tooLong: 'text too long',
      reason_modemFailed: 'modem failed',
      reason_timeout: 'no response',
      reason_noReport: 'no report',
      reason_linkLost: 'link lost',
      reason_restart: 'gateway restarted',
      reason_failed: 'send failed',
      reason_expired: 'expired',
      reason_cancelled: 'cancelled',
      reason_leaseExpired: 'lease expired',
      messages: 'Latest messages',
      noMessages: 'No messages yet.',
      colId: 'ID',
      colTo: 'To',
      colText: 'Text',
      colBox: 'Box',
      colState: 'State',
      colAttempts: 'Attempts',
      colUpdated: 'Updated',
      colHistory: 'History',
      colFrom: 'From',
      colBoxTime: 'Box time',
      colReceived: 'Received',
      inbox: 'Inbox',
      noInbox: 'No messages received yet.',
      send: 'Send a message',
      fieldTo: 'Number',
      fieldText: 'Text',
      fieldBox: 'Box',
      fieldOnUnknown: 'If the outcome is unknown',
      anyBox: 'Any box',
      onUnknownFail: 'Mark it unknown',
      onUnknownRetry: 'Send it again',
      submit: 'Send',
      submitting: 'Submitting…',
      accepted: 'Accepted as message {id}.',
      error_badField: 'The field {field} is wrong: {message}',
      error_badJson: 'The request is wrong: {message}',
      error_badNumber: 'The number is wrong: 1 to 20 digits, optionally after a + (spaces and - are left out).',
      error_queueFull: 'The queue is full; try again later.',
      error_tooLarge: 'The text is too long.',
      error_network: 'Cannot reach the gateway.',
      error_other: 'The gateway answered {status}: {message}',
    },
  };

  // As the programs do: English when the first language the user names is
  // English, Chinese otherwise.
  function pickLanguage() {
    const list = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ''];
    return /^en(-|$)/i.test(list[0] || '') ? 'en' : 'zh';
  }
  const LANG = pickLanguage();
  const TABLE = TEXTS[LANG];

  function t(key, args) {
    let text = Object.prototype.hasOwnProperty.call(TABLE, key) ? TABLE[key] : key;
    if (args) {
      for (const [name, value] of Object.entries(args))
        text = text.split('{' + name + '}').join(String(value));
    }
    return text;
  }
  // A state's or reason's name as the user reads it; an unknown one as the API wrote it.
  function known(prefix, name) {
    const key = prefix + name;
    return Object.prototype.hasOwnProperty.call(TABLE, key) ? TABLE[key] : String(name);
  }

  const $ = (id) => document.getElementById(id);

  // An element with text content only; children appended as given.
  function el(tag, className, text, children) {
    const e = document.createElement(tag);
    if (className)
      e.className = className;
    if (text !== undefined && text !== null)
      e.textContent = String(text);
    if (children) {
      for (const c of children) {
        if (c)
          e.append(c);
      }
    }
    return e;
  }

  function pad(n) { return String(n).padStart(2, '0'); }
  // Local time, the same shape in both languages.
  function clock(date) {
    return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
  }
  function when(iso) {
    if (!iso)
      return '';
    const d = new Date(iso);
    if (Number.isNaN(d.getTime()))
      return String(iso);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + clock(d);
  }
  function timeElement(iso) {
    const e = el('time', null, when(iso));
    if (iso)
      e.dateTime = String(iso);
    return e;
  }

  // --- the token -------------------------------------------------------

  let memoryToken = '';  // only where session storage is switched off
  function token() {
    try {
      return sessionStorage.getItem(TOKEN_KEY) || '';
    } catch (e) {
      return '';
    }
  }
  function setToken(value) {
    try {
      if (value)
        sessionStorage.setItem(TOKEN_KEY, value);
      else
        sessionStorage.removeItem(TOKEN_KEY);
    } catch (e) {
      // Storage switched off: the token lives as long as the page then.
      memoryToken = value;
      return;
    }
    memoryToken = '';
  }
  function currentToken() { return token() || memoryToken; }

  // --- the API ---------------------------------------------------------

  class ApiError extends Error {
    constructor(status, code, message, field) {
      super(message);
      this.status = status;
      this.code = code;
      this.field = field;
    }
  }

  async function api(path, options) {
    const opts = options || {};
    const headers = { 'Authorization': 'Bearer ' + currentToken(), 'Accept': 'application/json' };
    if (opts.body !== undefined)
      headers['Content-Type'] = 'application/json';
    Object.assign(headers, opts.headers || {});
    let response;
    try {
      response = await fetch(path, {
        method: opts.method || 'GET',
        headers,
        body: opts.body,
        cache: 'no-store',
        credentials: 'omit',
        redirect: 'error',
      });
    } catch (e) {
      throw new ApiError(0, 'network', String((e && e.message) || e));
    }
    let json = null;
    try {
      json = await response.json();
    } catch (e) {
      json = null;
    }
    if (!response.ok) {
      const j = json || {};
      throw new ApiError(response.status, String(j.error || ''), String(j.message || response.statusText || ''),
                         j.field ? String(j.field) : '');
    }
    return { status: response.status, json: json || {} };
  }

  function errorText(e) {
    if (!(e instanceof ApiError))
      return String(e);
    switch (e.code) {
    case 'network': return t('error_network');
    case 'badField': return t('error_badField', { field: e.field || '?', message: e.message });
    case 'badJson': return t('error_badJson', { message: e.message });
    case 'badNumber': return t('error_badNumber');
    case 'queueFull': return t('error_queueFull');
    case 'tooLarge': return t('error_tooLarge');
    default: return t('error_other', { status: e.status, message: e.message });
    }
  }

  // --- showing what the API said -----------------------------------------

  function setStatus(text, bad) {
    const s = $('status');
    s.textContent = text;
    s.classList.toggle('bad', !!bad);
  }

  function count(label, value) {
    return el('div', null, null, [el('dt', null, label), el('dd', null, value)]);
  }

  function renderBoxes(boxes) {
    const list = $('boxes');
    // Gateways sharing one queue list each other's boxes: then each box
    // names the gateway that has it.
    const shared = new Set(boxes.map((b) => b.daemon)).size > 1;
    const cards = boxes.map((b) => {
      const state = ['up', 'down', 'parked'].includes(b.state) ? b.state : 'down';
      const lamp = el('span', 'lamp ' + state);
      lamp.title = known('box_', b.state);
      const card = el('div', 'box ' + state, null, [
        el('div', 'head', null, [lamp, el('span', 'name', b.name), el('span', 'state', known('box_', b.state))]),
        // A removed box that still holds pinned messages has no link left to show.
        b.address == null ? null
          : el('div', 'where', b.address + ':' + b.port + ' ' + String(b.transport || '').toUpperCase() + ' · '
                               + t('edition', { n: b.edition })),
        shared && b.daemon ? el('div', 'where', t('daemon', { name: b.daemon })) : null,
        el('dl', 'counts', null, [
          count(t('inFlight'), b.inFlight ? '1' : '0'),
          count(t('waiting'), b.waiting),
          count(t('sent'), b.sent),
          count(t('failed'), b.failed),
          count(t('unknown'), b.unknown),
        ]),
        el('div', 'last', b.lastReportAt ? t('lastReport', { time: when(b.lastReportAt) }) : t('noReport')),
      ]);
      card.dataset.box = b.name;
      card.dataset.state = state;
      return card;
    });
    if (cards.length === 0)
      cards.push(el('p', 'empty', t('noBoxes')));
    list.replaceChildren(...cards);
    updateBoxChoice(boxes.map((b) => String(b.name)));
  }

  function updateBoxChoice(names) {
    const select = $('send-box');
    const chosen = select.value;
    const have = Array.from(select.options).slice(1).map((o) => o.value);
    if (have.join('\n') === names.join('\n'))
      return;
    const options = [el('option', null, t('anyBox'))];
    options[0].value = '';
    for (const name of names) {
      const o = el('option', null, name);
      o.value = name;
      options.push(o);
    }
    select.replaceChildren(...options);
    select.value = names.includes(chosen) ? chosen : '';
  }

  function renderQueue(states) {
    const tiles = STATES.map((s) => {
      const tile = el('div', 'tile s-' + s, null, [
        el('span', 'n', Number(states[s] || 0)),
        el('span', 'label', known('state_', s)),
      ]);
      tile.dataset.state = s;
      return tile;
    });
    $('queue').replaceChildren(...tiles);
  }

  function badge(state) {
    const b = el('span', 'badge s-' + (STATES.includes(state) ? state : 'queued'), known('state_', state));
    b.dataset.state = state;
    return b;
  }

  function historyList(entries) {
    const list = el('ol', 'history');
    for (const h of entries || []) {
      list.append(el('li', null, null, [
        timeElement(h.at),
        el('span', 'hs', known('state_', h.state)),
        el('span', null, h.detail || ''),
      ]));
    }
    return list;
  }

  function renderMessages(messages) {
    const rows = messages.map((m) => {
      const stateCell = el('td', null, null, [badge(m.state)]);
      if (m.reason)
        stateCell.append(el('span', 'reason', known('reason_', m.reason)));
      const h = histories.get(m.id);
      const row = el('tr', null, null, [
        el('td', 'num', m.id),
        el('td', 'num', m.to),
        el('td', 'text', m.text),
        el('td', null, m.box || m.assignedBox || ''),
        stateCell,
        el('td', 'num', m.attempts),
        el('td', 'time', null, [timeElement(m.updatedAt)]),
        el('td', null, null, [historyList(h ? h.history : [])]),
      ]);
      row.dataset.id = m.id;
      row.dataset.state = m.state;
      return row;
    });
    $('messages').tBodies[0].replaceChildren(...rows);
    $('messages-empty').hidden = rows.length > 0;
  }

  function renderInbox(messages) {
    const rows = messages.map((m) => {
      const row = el('tr', null, null, [
        el('td', 'num', m.id),
        el('td', null, m.box),
        el('td', 'num', m.from),
        el('td', 'time', m.time),
        el('td', 'text', m.text),
        el('td', 'time', null, [timeElement(m.receivedAt)]),
      ]);
      row.dataset.id = m.id;
      return row;
    });
    $('inbox').tBodies[0].replaceChildren(...rows);
    $('inbox-empty').hidden = rows.length > 0;
  }

  // --- refreshing ----------------------------------------------------------

  // The history of each listed message, asked again only when the message
  // changed since: a message in a final state is read once.
  const histories = new Map();  // id -> { updatedAt, history }

  async function loadHistories(messages) {
    const wanted = new Set(messages.map((m) => m.id));
    for (const id of Array.from(histories.keys())) {
      if (!wanted.has(id))
        histories.delete(id);
    }
    const stale = messages.filter((m) => {
      const h = histories.get(m.id);
      return !h || h.updatedAt !== m.updatedAt;
    });
    await Promise.all(stale.map(async (m) => {
      try {
        const r = await api('v1/messages/' + encodeURIComponent(m.id));
        histories.set(m.id, { updatedAt: r.json.updatedAt, history: r.json.history || [] });
      } catch (e) {
        if (e instanceof ApiError && e.status === 401)
          throw e;
        // Another message's history still shows; this one is asked again next time.
      }
    }));
  }

  // The latest few, from the newest id back: the store numbers messages and
  // incoming messages one after another, so the page after last - LATEST
  // holds them.
  function latestPath(resource, last) {
    return resource + '?after=' + Math.max(0, last - LATEST) + '&limit=' + LATEST;
  }

  let timer = 0;
  let round = 0;

  async function refresh() {
    clearTimeout(timer);
    timer = 0;
    const mine = ++round;
    if (!currentToken()) {
      showTokenForm(t('needToken'), false);
      return;
    }
    let again = true;
    try {
      const [boxes, stats] = await Promise.all([api('v1/boxes'), api('v1/stats')]);
      const lastMessage = Number(stats.json.lastMessageId || 0);
      const lastIncoming = Number(stats.json.lastInboxId || 0);
      const [messages, inbox] = await Promise.all([
        lastMessage > 0 ? api(latestPath('v1/messages', lastMessage)) : { json: { messages: [] } },
        lastIncoming > 0 ? api(latestPath('v1/inbox', lastIncoming)) : { json: { messages: [] } },
      ]);
      const latest = (messages.json.messages || []).slice().reverse();
      await loadHistories(latest);
      if (mine !== round)
        return;
      renderBoxes(boxes.json.boxes || []);
      renderQueue((stats.json && stats.json.states) || {});
      renderMessages(latest);
      renderInbox((inbox.json.messages || []).slice().reverse());
      document.body.classList.remove('no-token');
      document.body.dataset.refreshed = String(Number(document.body.dataset.refreshed || 0) + 1);
      setStatus(t('updated', { time: clock(new Date()) }), false);
    } catch (e) {
      if (mine !== round)
        return;
      if (e instanceof ApiError && e.status === 401) {
        again = false;
        setToken('');
        memoryToken = '';
        showTokenForm(t('tokenRefused'), true);
      } else if (e instanceof ApiError && e.status === 0) {
        setStatus(t('unreachable', { seconds: REFRESH_MS / 1000 }), true);
      } else {
        setStatus(t('failedStatus', { status: e.status, message: e.message }), true);
      }
    } finally {
      if (mine === round && again && currentToken() && !document.hidden)
        timer = setTimeout(refresh, REFRESH_MS);
    }
  }

  function showTokenForm(text, bad) {
    document.body.classList.add('no-token');
    setStatus(text, bad);
    $('token').focus();
  }

  // --- the forms -----------------------------------------------------------

  function onToken(event) {
    event.preventDefault();
    const value = $('token').value.trim();
    $('token').value = '';
    // A header carries visible ASCII only; anything else could not be sent.
    if (!/^[\x21-\x7e]+$/.test(value)) {
      showTokenForm(t('badTokenText'), true);
      return;
    }
    setToken(value);
    setStatus(t('connecting'), false);
    refresh();
  }

  function onForget() {
    clearTimeout(timer);
    ++round;
    setToken('');
    memoryToken = '';
    histories.clear();
    for (const id of ['boxes', 'queue'])
      $(id).replaceChildren();
    $('messages').tBodies[0].replaceChildren();
    $('inbox').tBodies[0].replaceChildren();
    $('send-result').textContent = '';
    showTokenForm(t('needToken'), false);
  }

  // The same submission keeps its key until it was answered, so that sending
  // again after a lost answer cannot post the message twice.
  let pending = null;  // { body, key }

  function newKey() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return 'page-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  async function onSend(event) {
    event.preventDefault();
    const message = { to: $('send-to').value.trim(), text: $('send-text').value };
    const box = $('send-box').value;
    if (box)
      message.box = box;
    message.onUnknown = $('send-on-unknown').value;
    const body = JSON.stringify(message);
    if (!pending || pending.body !== body)
      pending = { body, key: newKey() };
    const button = $('send-button');
    const result = $('send-result');
    button.disabled = true;
    result.classList.remove('bad');
    result.textContent = t('submitting');
    try {
      const r = await api('v1/messages', { method: 'POST', body, headers: { 'Idempotency-Key': pending.key } });
      pending = null;
      result.textContent = t('accepted', { id: r.json.id });
      result.dataset.id = String(r.json.id);
      $('send-text').value = '';
      refresh();
    } catch (e) {
      if (e instanceof ApiError && e.status !== 0)
        pending = null;  // answered: a changed form is a new message
      result.classList.add('bad');
      result.textContent = errorText(e);
      if (e instanceof ApiError && e.status === 401)
        refresh();
    } finally {
      button.disabled = false;
    }
  }

  function start() {
    document.documentElement.lang = LANG === 'en' ? 'en' : 'zh-CN';
    document.title = t('title') + ' · ncsmsd';
    for (const e of document.querySelectorAll('[data-t]'))
      e.textContent = t(e.dataset.t);
    $('token-form').addEventListener('submit', onToken);
    $('forget').addEventListener('click', onForget);
    $('send-form').addEventListener('submit', onSend);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && currentToken())
        refresh();
    });
    refresh();
  }

  start();
})();
