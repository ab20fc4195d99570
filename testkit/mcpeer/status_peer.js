// A real Minecraft (Java edition) server, in offline mode on 127.0.0.1, that
// answers status pings as told.
//
//   node status_peer.js '[{"online":3,"max":50,"version":"QH 1.21","description":"Hi"}, ...]'
//
// Prints "port <n>" on a line of its own once it listens. The n-th status ping
// (counted from 0) is answered with the answers' element n modulo their number:
// players online and max, the version name and the description (any JSON value)
// replace the server's own. The server ends on SIGTERM, when the process that
// started it goes away, or after ten minutes.
'use strict'

const mc = require('minecraft-protocol')

const answers = JSON.parse(process.argv[2] || '[{}]')
if (!Array.isArray(answers) || answers.length === 0) {
  console.error('status_peer: the argument must be a non-empty JSON array of answers')
  process.exit(2)
}

const server = mc.createServer({
  'online-mode': false,
  host: '127.0.0.1',
  port: 0,
  hideErrors: true,
  beforePing: (response, client) => {
    const answer = answers[pings++ % answers.length]
    if (answer.online !== undefined) response.players.online = answer.online
    if (answer.max !== undefined) response.players.max = answer.max
    if (answer.version !== undefined) response.version.name = answer.version
    if (answer.description !== undefined) response.description = answer.description
    return response
  }
})
let pings = 0

server.on('listening', () => {
  process.stdout.write(`port ${server.socketServer.address().port}\n`)
})
server.on('error', (error) => {
  console.error(`status_peer: ${error.message}`)
  process.exit(1)
})

const parent = process.ppid
const stop = () => process.exit(0)
process.on('SIGTERM', stop)
setInterval(() => { if (process.ppid !== parent) stop() }, 200).unref()
setTimeout(stop, 10 * 60 * 1000).unref()
