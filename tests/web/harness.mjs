// Shared pieces of the page's Chromium tests: a loopback server under the page's policy, the fake doorway as an
// init script, and named scenarios with their results.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { availableParallelism } from 'node:os'
import { extname, join, normalize, resolve } from 'node:path'
import { parseArgs } from 'node:util'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
}

// Serves one folder on loopback under the page's policy; records each path requested.
export function serve(root, policy) {
  const requests = []
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    requests.push(path)
    const file = normalize(join(root, path === '/' ? '/index.html' : path))
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': policy })
    createReadStream(file).pipe(res)
  })
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => ok({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })),
  )
}

// The command line every Chromium test takes, and `extra` options of its own; answers the options, the page's
// folder, its policy and playwright's chromium.
export function testSetup(extra = {}) {
  const { values: opts } = parseArgs({
    options: {
      'web-dir': { type: 'string' },
      dist: { type: 'string' },
      gallery: { type: 'string' },
      'policy-file': { type: 'string' },
      artifacts: { type: 'string' },
      chromium: { type: 'string', default: '/usr/bin/chromium' },
      ...extra,
    },
  })
  const webDir = resolve(opts['web-dir'])
  const policy = readFileSync(opts['policy-file'], 'utf8').trim()
  const { chromium } = webRequire(webDir)('playwright-core')
  return { opts, webDir, policy, chromium }
}

// The one limit of every wait in these tests (a text, a role, a page's load, a function run in the page), set on
// each context: what a page renders on a machine loaded to several times its cores comes well within it, and a
// wait that outlasts it is a fault. No call sets a limit of its own.
export const WAIT_LIMIT_MS = 120_000

export async function newContext(browser, options) {
  const context = await browser.newContext(options)
  context.setDefaultTimeout(WAIT_LIMIT_MS)
  context.setDefaultNavigationTimeout(WAIT_LIMIT_MS)
  return context
}

// Waits, under the same limit, for a condition outside the page (a file another process writes).
export async function until(what, condition) {
  const deadline = Date.now() + WAIT_LIMIT_MS
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out after ${WAIT_LIMIT_MS} ms waiting for ${what}`)
    await new Promise((ok) => setTimeout(ok, 100))
  }
}

// The pages a test keeps open at once: as many as the cores it is given (its PROCESSORS, told in
// OV_TEST_PROCESSORS), at most `most`, never more than the process may use.
export function pagesAtOnce(most) {
  const usable = availableParallelism()
  return Math.max(1, Math.min(most, Number(process.env.OV_TEST_PROCESSORS) || usable, usable))
}

export function webRequire(webDir) {
  return createRequire(join(webDir, 'package.json'))
}

// The fake doorway as a plain script run before the page's own.
export function fakeDoorwayScript(webDir) {
  const ts = webRequire(webDir)('typescript')
  const source = readFileSync(join(webDir, 'test/fakeIpc.ts'), 'utf8')
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText
  return `(() => { const exports = {}; ${js}\n window.__OV_FAKE__ = new exports.FakeIpc().install(); window.__OV_FAKE_LIB__ = exports; })();`
}

export const results = []

export async function scenario(name, fn) {
  try {
    await fn()
    results.push([name, null])
    console.log(`ok   ${name}`)
  } catch (error) {
    results.push([name, error])
    console.log(`FAIL ${name}\n     ${error.stack ?? error}`)
  }
}

export function check(condition, message) {
  if (!condition) throw new Error(message)
}

export function finish() {
  const failed = results.filter(([, e]) => e).length
  console.log(`${results.length - failed} passed, ${failed} failed`)
  process.exit(failed ? 1 : 0)
}
