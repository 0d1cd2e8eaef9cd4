// A person links this computer on the website, is told what is wrong with a
// tunnel they describe, makes one that a player goes through, has the game
// server told players' addresses, and turns the tunnel off again; and a
// person who refuses the link.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import {
  echoThrough,
  makeAgentUser,
  openBrowser,
  screenshot,
  startDevstack,
  startEchoServer,
  tempFolder,
  until,
  waitForText,
} from './harness.mjs';

const linkLine = /^ {4}(http:\/\/127\.0\.0\.1:\d+\/link\?code=([A-Z0-9]{4}-[A-Z0-9]{4}))$/;

// `lumenrift-agent run` for a new user against a devstack that waits for a
// person's decision, up to the link address the agent shows and opens.
async function startLinking(t) {
  const folder = await tempFolder(t);
  const devstack = await startDevstack(t);
  const user = await makeAgentUser(folder, devstack);
  const agent = user.start(t, ['--data', path.join(folder, 'data'), 'run']);
  const [, address, code] = await agent.waitForLine(linkLine);
  const [, shownCode] = await agent.waitForLine(/^and check the code is (\S+)\. Waiting\.\.\.$/);
  assert.equal(shownCode, code, 'the agent names the code of its link address');
  const opened = await until(async () => (await user.openedAddresses())[0], 'the agent to open the link address');
  assert.equal(opened, address, 'the agent opens the address it shows');
  return { agent, address, code };
}

// The names of the buttons on the page (or in a part of it), in order.
async function buttonNames(scope) {
  return (await scope.getByRole('button').allTextContents()).map((name) => name.trim());
}

async function optionValues(select) {
  return select.locator('option').evaluateAll((options) => options.map((option) => option.value));
}

// The form "New tunnel": the one with the Create tunnel button.
function newTunnelForm(page) {
  const form = page.locator('form').filter({ has: page.getByRole('button', { name: 'Create tunnel' }) });
  return {
    form,
    name: form.getByLabel('Name', { exact: true }),
    type: form.getByLabel('Type', { exact: true }),
    address: form.getByLabel('Local address', { exact: true }),
    port: form.getByLabel('Local port', { exact: true }),
    region: form.getByLabel('Region', { exact: true }),
    create: form.getByRole('button', { name: 'Create tunnel' }),
  };
}

async function fillNewTunnel(fields, { name, type, address, port, region }) {
  await fields.name.fill(name);
  await fields.type.selectOption(type);
  await fields.address.fill(address);
  await fields.port.fill(port);
  await fields.region.selectOption(region);
}

test('a person links the computer, a tunnel made on the website carries a player, and Disable stops it', { timeout: 300_000 }, async (t) => {
  const game = await startEchoServer(t);
  const { agent, address, code } = await startLinking(t);
  const page = await openBrowser(t);

  // Linking: the page shows the agent's code and asks for a decision.
  await page.goto(address);
  await waitForText(page.getByText(code, { exact: true }), code, 'the code on the link page');
  assert.deepEqual(await buttonNames(page), ['Approve', 'Deny']);
  await screenshot(page, '01-link');
  await page.getByRole('button', { name: 'Approve' }).click();
  await waitForText(page.getByText(/^Approved\./), /^Approved\./, 'the approval on the page');
  await screenshot(page, '02-link-approved');
  await agent.waitForLine(/^Linked\.$/);
  await agent.waitForLine(/^Agent running\./);

  // On to this computer's own page.
  const toAgentPage = page.getByRole('link', { name: 'Create tunnels for this computer' });
  assert.match(await toAgentPage.getAttribute('href'), /\/agent\?n=\d+$/);
  await toAgentPage.click();
  await page.waitForURL(/\/agent\?n=\d+$/);
  const fields = newTunnelForm(page);
  assert.deepEqual(await optionValues(fields.type), ['minecraft-java', 'minecraft-bedrock', 'tcp', 'udp', 'both']);
  assert.deepEqual(await optionValues(fields.region), ['auto', 'in', 'eu', 'la']);

  // What the website refuses, said in an alert above the fields as typed.
  const refusals = [
    {
      screenshot: '03-refused-port',
      port: '70000',
      alert: (text) => text.includes('The local port must be a number from 1 to 65535.'),
    },
    {
      screenshot: '04-refused-type',
      port: String(game),
      // A type the page does not offer, as a hand-made request would send it.
      unknownType: 'quake',
      alert: (text) => text.startsWith('Unknown type "quake".'),
    },
  ];
  for (const refusal of refusals) {
    await fillNewTunnel(fields, { name: 'Survival', type: 'minecraft-java', address: '127.0.0.1', port: refusal.port, region: 'auto' });
    if (refusal.unknownType) {
      await fields.type.evaluate((select, value) => {
        select.add(new Option(value, value));
        select.value = value;
      }, refusal.unknownType);
    }
    await fields.create.click();
    await waitForText(page.getByRole('alert'), refusal.alert, `the alert of ${refusal.screenshot}`);
    assert.equal(await fields.name.inputValue(), 'Survival', 'the name stays as typed');
    assert.equal(await fields.address.inputValue(), '127.0.0.1', 'the address stays as typed');
    assert.equal(await fields.port.inputValue(), refusal.port, 'the port stays as typed');
    await screenshot(page, refusal.screenshot);
  }
  assert.equal(await page.locator('article[data-tunnel]').count(), 0, 'a refused tunnel is not made');

  // A tunnel to the game server; the agent starts it and the page follows by itself.
  await fillNewTunnel(fields, { name: 'Survival', type: 'minecraft-java', address: '127.0.0.1', port: String(game), region: 'auto' });
  await fields.create.click();
  const made = page.locator('article[data-tunnel]').filter({ hasText: 'Survival' });
  await made.waitFor();
  const id = await made.getAttribute('data-tunnel');
  assert.match(id, /^\d+$/);
  const card = page.locator(`article[data-tunnel="${id}"]`);
  const state = card.locator('[data-field="state"]');
  assert.match(
    await waitForText(state, (text) => ['waiting', 'connecting', 'online', 'error', 'blocked', 'off'].includes(text), 'a state'),
    /^(waiting|connecting|online)$/,
  );
  await waitForText(state, 'online', 'the tunnel online on the page');
  const publicAddress = await waitForText(card.locator('[data-field="address"]'), /^127\.0\.0\.1:\d+$/, 'the public address');
  const [, printed] = await agent.waitForLine(/^\[Survival\] Online at (127\.0\.0\.1:\d+)$/);
  assert.equal(publicAddress, printed, 'the page shows the address the agent printed');
  await waitForText(card.locator('[data-field="lines"]'), (text) => text.includes(`Online at ${printed}`), 'the log lines');
  await screenshot(page, '05-tunnel-online');

  // A player's bytes go through the relay and the agent to the game server and back.
  const { sent, received } = await echoThrough(publicAddress, 64 * 1024);
  assert.equal(received.length, sent.length, 'as many bytes came back as were sent');
  assert.ok(received.equals(sent), 'the same bytes came back');

  // Player addresses: switched on in the tunnel's form, the agent restarts the
  // tunnel and the game server reads each player's address before its bytes.
  await card.getByRole('link', { name: 'Edit' }).click();
  const edit = page.locator('form').filter({ has: page.getByRole('button', { name: 'Save' }) });
  const addresses = edit.getByLabel('Player addresses', { exact: true });
  assert.deepEqual(await optionValues(addresses), ['off', 'v1', 'v2']);
  assert.equal(await addresses.inputValue(), 'off', 'a new tunnel sends no addresses');
  await addresses.selectOption('v1');
  await screenshot(page, '06-proxy-protocol-form');
  const restartedAt = agent.lines.length;
  await edit.getByRole('button', { name: 'Save' }).click();
  await waitForText(card.locator('[data-field="proxyProtocol"]'), 'PROXY protocol v1', 'the setting on the card');
  await agent.waitForLine(/^\[Survival\] Players' addresses go to the local server with the PROXY protocol v1\.$/);
  const [, again] = await until(
    () => agent.lines.slice(restartedAt).map((line) => line.match(/^\[Survival\] Online at (127\.0\.0\.1:\d+)$/)).find(Boolean),
    'the tunnel online again',
    { detail: () => agent.transcript() },
  );
  await waitForText(card.locator('[data-field="address"]'), again, 'the address after the restart');
  await waitForText(state, 'online', 'the tunnel online again on the page');
  await screenshot(page, '07-proxy-protocol-on');
  const withAddress = await echoThrough(again, 4 * 1024, {
    header: (playerPort) => `PROXY TCP4 127.0.0.1 127.0.0.1 ${playerPort} ${game}\r\n`,
  });
  assert.ok(
    withAddress.received.equals(Buffer.concat([withAddress.header, withAddress.sent])),
    `the game server reads the player's address, then the player's bytes: ${JSON.stringify(withAddress.received.subarray(0, 64).toString('latin1'))}`,
  );

  // Disable: the agent stops the tunnel and says so in its next report.
  await card.getByRole('button', { name: 'Disable' }).click();
  await waitForText(card.locator('[data-field="state"]'), 'off', 'the tunnel off on the page');
  await waitForText(card.locator('[data-field="address"]'), '—', 'no address for a tunnel that is off');
  await agent.waitForLine(/^\[Survival\] Stopped\.$/);
  await screenshot(page, '08-tunnel-off');
});

test('a person who denies the link leaves the computer unlinked', { timeout: 120_000 }, async (t) => {
  const { agent, address, code } = await startLinking(t);
  const page = await openBrowser(t);
  await page.goto(address);
  await waitForText(page.getByText(code, { exact: true }), code, 'the code on the link page');
  await page.getByRole('button', { name: 'Deny' }).click();
  const { code: exitCode } = await agent.waitForExit();
  assert.equal(exitCode, 1, agent.transcript());
  assert.equal(agent.err, 'The request was refused on the website.\n');
  assert.ok(!agent.lines.includes('Linked.'), agent.transcript());
  assert.equal(await page.getByText(/^Approved\./).count(), 0, 'the page does not say approved');
  await screenshot(page, '07-link-denied');
});
