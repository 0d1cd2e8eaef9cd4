// What both servers share: their command line, the one JSON line that tells
// the test where they listen, and how they stop.
import { parseArgs } from 'node:util'

// --motd, --version (the library's own default when left out) and
// --max-players, plus the options a server adds.
export function commandLine (extra = {}) {
  const { values } = parseArgs({
    options: {
      motd: { type: 'string', default: 'A test server' },
      version: { type: 'string' },
      'max-players': { type: 'string', default: '10' },
      ...extra
    }
  })
  const maxPlayers = Number(values['max-players'])
  if (!Number.isInteger(maxPlayers) || maxPlayers < 0) {
    throw new Error(`--max-players wants a whole number, not "${values['max-players']}"`)
  }
  return { ...values, maxPlayers }
}

// Prints the announcement as one line, then serves until standard input ends
// (the test closed its end, or went away) or SIGTERM comes; either is a
// normal stop.
export function serveUntilStopped (announcement, close) {
  process.stdout.write(JSON.stringify(announcement) + '\n')
  const stop = () => {
    close()
    process.exit(0)
  }
  process.on('SIGTERM', stop)
  process.stdin.on('end', stop)
  process.stdin.resume()
}
