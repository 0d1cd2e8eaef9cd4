// A Minecraft Java server from minecraft-protocol, offline mode, on 127.0.0.1
// at a port the system picks. Once it listens it prints what its status
// answer holds:
//   {"port":N,"version":"1.21.4","protocol":769,"motd":"...","online":0,"max":7}
//
//   node java_server.mjs [--motd TEXT] [--version NAME] [--max-players N]
import mc from 'minecraft-protocol'
import { commandLine, serveUntilStopped } from './serve.mjs'

const options = commandLine()
const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  motd: options.motd,
  maxPlayers: options.maxPlayers,
  version: options.version
})
server.once('listening', () => serveUntilStopped({
  port: server.socketServer.address().port,
  version: server.mcversion.minecraftVersion,
  protocol: server.mcversion.version,
  motd: server.motd,
  online: server.playerCount,
  max: server.maxPlayers
}, () => server.close()))
