// A Minecraft Bedrock server from bedrock-protocol on its native RakNet,
// offline mode, on 127.0.0.1 UDP at a free port. Once it listens it prints
// what its unconnected pong advertises:
//   {"port":N,"version":"1.26.45","protocol":P,"motd":"...","level":"...","online":0,"max":7}
// RakNet itself prints a line about the IPv6 socket it could not open on
// standard output before that: the announcement is the line starting with "{".
//
//   node bedrock_server.mjs [--motd TEXT] [--level TEXT] [--version NAME] [--max-players N]
import bedrock from 'bedrock-protocol'
import dgram from 'node:dgram'
import { commandLine, serveUntilStopped } from './serve.mjs'

// The server takes the port it is given and cannot name one it was given as
// 0, so the port comes from a socket bound for a moment.
function freeLoopbackUdpPort () {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4')
    socket.once('error', reject)
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address()
      socket.close(() => resolve(port))
    })
  })
}

const options = commandLine({ level: { type: 'string', default: 'world' } })
const port = await freeLoopbackUdpPort()
const server = new bedrock.Server({
  host: '127.0.0.1',
  port,
  offline: true,
  raknetBackend: 'raknet-native',
  // Left out rather than undefined, which would hide the library's default.
  ...(options.version ? { version: options.version } : {}),
  motd: { motd: options.motd, levelName: options.level },
  maxPlayers: options.maxPlayers
})
await server.listen()
const advertised = server.getAdvertisement()
serveUntilStopped({
  port,
  version: advertised.version,
  protocol: advertised.protocol,
  motd: advertised.motd,
  level: advertised.levelName,
  online: advertised.playersOnline,
  max: advertised.playersMax
}, () => server.close())
