// The information, settings, profiles, wizard, support and staff screens in Debian's Chromium: the gallery's
// states under the page's policy with the fake doorway, the launcher API answered by routes in the browser,
// screenshots in French and English, and the behaviours that need a real browser.
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'

import { check, fakeDoorwayScript, finish, newContext, scenario, serve, testSetup } from './harness.mjs'
import { ARTICLES, SCREEN_SHOTS, STAFF_KEY, launcherApi, shotText, wizardToRam } from './scenes.mjs'

const { opts, webDir, policy, chromium } = testSetup()
const artifacts = resolve(opts.artifacts)
mkdirSync(artifacts, { recursive: true })
const doorway = fakeDoorwayScript(webDir)
// Chromium reports the hostile article's handlers when the sanitiser parses them in its inert document; the
// policy blocks them there, and the rendered article is checked to hold none.
const PARSED_HANDLER_REPORT = 'Executing inline event handler violates'

const hostile = `<h2>Saison 3</h2><p style="color:red" onclick="alert(1)">Nouveautés du royaume.</p><script>window.__pwned = 1</script>
<p>Lisez le <a href="https://ombrel-vale.test/guide" target="_blank">guide officiel</a>, pas <a href="https://evil.example/piege">ce lien</a>
ni <a href="javascript:window.__pwned=2">celui-ci</a>.</p><form action="https://evil.example/"><input name="q"></form>`

// The news with the hostile article in full; every other route the screens call but /api/manifest answers.
const articles = [{ ...ARTICLES[0], fullContent: hostile }, ARTICLES[1]]

const browser = await chromium.launch({ executablePath: opts.chromium, args: ['--no-sandbox', '--disable-gpu'] })
const gallery = await serve(resolve(opts.gallery), policy)

async function screenContext() {
  const context = await newContext(browser, { viewport: { width: 1280, height: 900 } })
  await context.route(/^https:\/\//, launcherApi({ articles }))
  return context
}

// A page of the given state; a shared context is left open for the next state.
async function open(state, lang, { clock = false, shared = null } = {}) {
  const violations = []
  const own = shared ?? (await screenContext())
  const page = await own.newPage()
  const context = shared ? { close: () => page.close() } : own
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().includes(PARSED_HANDLER_REPORT)) violations.push(m.text())
  })
  page.on('pageerror', (e) => violations.push(String(e)))
  if (clock) await page.clock.install()
  await page.addInitScript({ content: doorway })
  await page.goto(`${gallery.origin}/?state=${state}&lang=${lang}`)
  await page.waitForFunction(() => document.documentElement.dataset.galleryReady === '1')
  return { context, page, violations }
}

const fakeCalls = (page, key) => page.evaluate((k) => window.__OV_FAKE__.callsOf(k).map((c) => c.args), key)

for (const lang of ['fr', 'en']) {
  await scenario(`screen screenshots (${lang})`, async () => {
    const shared = await screenContext()
    for (const [state, expected] of SCREEN_SHOTS) {
      const { context, page, violations } = await open(state, lang, { shared })
      await page.getByText(shotText(expected, lang), { exact: false }).first().waitFor()
      await page.screenshot({ path: join(artifacts, `${state}-${lang}.png`), fullPage: true })
      if (state === 'screen-support') {
        await page.getByRole('button', { name: 'Générer un rapport de support' }).click()
        await page.getByText('Taille: 1.5 Ko').waitFor()
        await page.screenshot({ path: join(artifacts, `screen-support-report-${lang}.png`), fullPage: true })
      }
      // The support state's failing route is meant to fail.
      const faults = state === 'screen-support' ? violations.filter((v) => !v.startsWith('Failed to load resource')) : violations
      check(faults.length === 0, `${state}: console errors: ${faults.join(' | ')}`)
      await context.close()
    }
    const { page } = await open('screen-wizard', lang, { shared })
    await wizardToRam(page)
    await page.getByText('Conseillé pour cette machine.', { exact: false }).waitFor()
    await page.screenshot({ path: join(artifacts, `screen-wizard-4gb-${lang}.png`), fullPage: true })
    await shared.close()
  })
}

await scenario('news: the article’s script never runs; an allowlisted link reaches the shell’s open, another does not', async () => {
  const { context, page, violations } = await open('screen-news', 'fr')
  await page.getByRole('link', { name: 'guide officiel' }).or(page.getByText('guide officiel')).first().click()
  await page.getByText('ce lien').click()
  await page.getByText('celui-ci').click()
  await page.getByText('guide officiel').click({ button: 'middle' })
  await page.waitForFunction(() => window.__OV_FAKE__.callsOf('shell:open').length >= 2)
  const opened = (await fakeCalls(page, 'shell:open')).map((a) => a.path)
  check(JSON.stringify(opened) === JSON.stringify(['https://ombrel-vale.test/guide', 'https://ombrel-vale.test/guide']), `opened ${opened}`)
  check((await page.evaluate(() => window.__pwned)) === undefined, 'the article’s script ran')
  check((await page.locator('.news-article form, .news-article [style], .news-article [onclick]').count()) === 0, 'a form, style or handler survived')
  check(page.url().startsWith(`${gallery.origin}/?state=screen-news`), `the page navigated to ${page.url()}`)
  check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
  await context.close()
})

await scenario('profiles: delete then "Annuler" within 5 s on the browser clock', async () => {
  const { context, page } = await open('screen-profiles', 'fr', { clock: true })
  await page.getByRole('button', { name: 'Shaders' }).getByText('Supprimer').click()
  await page.getByText('supprimé.', { exact: false }).waitFor()
  await page.clock.runFor(4000)
  // The toast's own wrapper can sit over its button while its entry animation waits on the paused clock.
  await page.getByRole('button', { name: 'Annuler' }).dispatchEvent('click')
  await page.getByText('Profil Shaders restauré.').waitFor()
  const stored = await page.evaluate(() => window.__OV_FAKE__.store.get('profiles').profiles.find((p) => p.id === 'profile-2'))
  check(stored && stored.maxMemoryMb === 8192 && stored.minMemoryMb === 4096 && stored.gameDir === '/home/joueur/jeux/ombrel', `restored ${JSON.stringify(stored)}`)
  await page.getByRole('button', { name: 'Profil principal' }).getByText('Supprimer').click()
  await page.clock.runFor(6000)
  check((await page.getByRole('button', { name: 'Annuler' }).count()) === 0, 'the undo outlived its 5 s')
  await context.close()
})

await scenario('support: the failing route is marked and the next checks go on; an upload without account sends no name', async () => {
  const { context, page } = await open('screen-support', 'fr')
  await page.getByText('⚠️ Un ou plusieurs services sont indisponibles.', { exact: false }).waitFor()
  const statuses = await page.locator('.connectivity-row').evaluateAll((rows) => rows.map((r) => r.dataset.status))
  check(JSON.stringify(statuses) === '["ok","error","ok","ok"]', `statuses ${statuses}`)
  await page.getByText('Maintenance ou service partiel détecté.').waitFor()
  await page.getByRole('button', { name: 'Générer un rapport de support' }).click()
  await page.getByRole('button', { name: 'Envoyer au support Ombrel' }).click()
  await page.getByText('OV-7QX2-91', { exact: true }).waitFor()
  const uploads = await fakeCalls(page, 'upload_support_report')
  check(JSON.stringify(uploads) === '[{"zipPath":"/tmp/ombrel-support-20260115-101500.zip"}]', `upload ${JSON.stringify(uploads)}`)
  check((await page.getByRole('button', { name: 'Envoyer au support Ombrel' }).count()) === 0, 'the upload button came back after a code')
  await context.close()
})

await scenario('wizard on a 4 GB machine: only 4 Go, low-spec pre-checked, the Java install started once', async () => {
  const { context, page } = await open('screen-wizard', 'fr')
  await wizardToRam(page)
  const choices = await page.locator('.grid-2 button').allTextContents()
  check(JSON.stringify(choices) === '["4 GoRECOMMANDÉ"]', `choices ${choices}`)
  check(await page.getByLabel('Mode PC peu puissant').isChecked(), 'low-spec not pre-checked')
  const installs = await fakeCalls(page, 'install_java_runtime')
  check(JSON.stringify(installs) === '[{"request":{"targetDir":"/home/joueur/.local/share/fr.falkrest.ombrel-vale/java/21"}}]', `installs ${JSON.stringify(installs)}`)
  await context.close()
})

await scenario('staff: the stored key is decrypted and sent as typed; a wrong key keeps the reports', async () => {
  const { context, page } = await open('screen-admin', 'fr')
  await page.getByText('READY').waitFor()
  check((await page.getByText('/api/auth/refresh').count()) === 1 && (await page.getByText('/api/updates').count()) === 0, 'not the first five routes')
  check((await page.getByText('/api/route-4', { exact: true }).count()) === 0 && (await page.getByText('/api/route-5', { exact: true }).count()) === 1, 'not the last five errors')
  await page.getByPlaceholder('API key backend').fill('mauvaise')
  await page.getByRole('button', { name: 'Rafraîchir' }).click()
  await page.getByRole('alert').getByText('Clé admin invalide').waitFor()
  check((await page.getByText('READY').count()) === 1, 'the last report disappeared')
  await context.close()
})

await browser.close()
gallery.server.close()
finish()
