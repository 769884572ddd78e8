// SPDX-License-Identifier: MIT
// The example device API's web page: plain JavaScript that calls
// device_api.cgi, served next to this file, with fetch(). Same origin only:
// the library refuses a request another site's page makes.
'use strict';

// The page's query goes on to the API: under the lighttpd demo
// (tools/run-example), device_api.html?as=alice calls it as alice, once the
// browser has logged in as her.
// Built from the page's origin and directory, not relative to its whole URL:
// after a login through URL credentials (http://user:password@host/...) a
// relative URL keeps them, and fetch() refuses a URL with credentials.
const api = location.origin + location.pathname.replace(/[^/]*$/, '') + 'device_api.cgi' +
    location.search;

// One request; resolves to the answer's envelope, or throws when the server
// sent no JSON answer (a 401, a bare 500).
async function call(method, apiVersion, params) {
  const request = {method};
  if (apiVersion) request.apiVersion = apiVersion;
  if (params) request.params = params;
  const response = await fetch(api, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(request),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`);
  return response.json();
}

// An envelope holds "data" or "error"; the error's message is meant for
// people, its code for programs.
function describe(envelope, format) {
  if (envelope.error) return `${envelope.error.message} (error ${envelope.error.code})`;
  return format(envelope.data);
}

async function show(id, answer, format) {
  const output = document.getElementById(id);
  try {
    output.textContent = describe(await answer, format);
  } catch (e) {
    output.textContent = e.message;
  }
  output.dataset.done = 'yes';
}

show('versions', call('getSupportedVersions'), (data) => data.apiVersions.join(', '));
show(
    'status', call('getStatus', '2'),
    (data) => `${data.hostname}, up ${data.uptime} s, firmware ${data.firmware}`);

document.getElementById('rename').addEventListener('submit', (event) => {
  event.preventDefault();
  const output = document.getElementById('renamed');
  delete output.dataset.done;
  output.textContent = '…';
  const hostname = event.target.elements.hostname.value;
  show('renamed', call('setHostname', '1', {hostname}), (data) => `renamed to ${data.hostname}`);
});
