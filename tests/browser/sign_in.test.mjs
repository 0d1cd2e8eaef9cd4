// A launcher's sign-in: `lumenrift-agent account sign-in` sends the person
// to the website's consent page; Allow signs the installation in, Deny does
// not, and either way the browser comes back to the agent's own page.

import assert from 'node:assert/strict';
import { access } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { makeAgentUser, openBrowser, screenshot, startDevstack, tempFolder, until, waitForText } from './harness.mjs';

// The event lines a launcher reads, parsed.
function events(agent) {
  return agent.lines.filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
}

const exists = (file) => access(file).then(() => true, () => false);

const decisions = [
  {
    button: 'Allow',
    consentScreenshot: '08-consent',
    returnScreenshot: '09-signed-in',
    comesBackWith: /^\?code=[^&]+$/,
    account: { signed_in: true, allowed: true, name: 'Player 1', rank: 'free' },
  },
  {
    button: 'Deny',
    consentScreenshot: null,
    returnScreenshot: '10-sign-in-denied',
    comesBackWith: /^\?error=access_denied$/,
    account: { signed_in: false, allowed: false, name: null, rank: null },
  },
];

for (const decision of decisions) {
  test(`account sign-in: ${decision.button} on the consent page`, { timeout: 120_000 }, async (t) => {
    const folder = await tempFolder(t);
    const devstack = await startDevstack(t);
    const user = await makeAgentUser(folder, devstack);
    const data = path.join(folder, 'app');
    const agent = user.start(t, ['--data', data, 'account', 'sign-in']);

    const [line] = await agent.waitForLine(/^\{"event":"sign_in",.*\}$/);
    const { url } = JSON.parse(line);
    assert.ok(url.startsWith(`${devstack.service}/`), url);
    const opened = await until(async () => (await user.openedAddresses())[0], 'the agent to open the sign-in address');
    assert.equal(opened, url, 'the agent opens the address it announces');
    const listenerPort = new URL(url).searchParams.get('port');
    assert.match(listenerPort ?? '', /^\d+$/, url);

    const page = await openBrowser(t);
    await page.goto(url);
    await page.getByRole('heading', { name: 'Sign in to Lumenrift' }).waitFor();
    assert.deepEqual(
      (await page.getByRole('button').allTextContents()).map((name) => name.trim()),
      ['Allow', 'Deny'],
    );
    if (decision.consentScreenshot) await screenshot(page, decision.consentScreenshot);

    await page.getByRole('button', { name: decision.button }).click();
    await page.waitForURL((address) => address.origin === `http://127.0.0.1:${listenerPort}`);
    assert.match(new URL(page.url()).search, decision.comesBackWith);
    await waitForText(page.locator('body'), (text) => text.includes('You can return to Lumenrift now.'), "the agent's page");
    await screenshot(page, decision.returnScreenshot);

    const { code } = await agent.waitForExit();
    assert.equal(code, 0, agent.transcript());
    const said = events(agent);
    assert.deepEqual(
      said.map((event) => event.event),
      ['hello', 'status', 'sign_in', 'account'],
      agent.transcript(),
    );
    assert.equal(said[1].state, 'signing_in');
    const { event, id, ...account } = said[3];
    assert.deepEqual(account, decision.account);
    assert.equal(await exists(path.join(data, 'app-session.json')), decision.account.signed_in, 'the session is kept only when signed in');
  });
}
