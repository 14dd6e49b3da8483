#!/usr/bin/python3
"""A WebSocket client of the add-in's kind, driven through stdin, one command a line:
  connect <uuid>         a Connect message in a binary frame
  text-connect <uuid>    the same document in a text frame
  uuid-connect <uuid>    "client" as a BSON binary UUID instead of text
  connect-many <n>       n Connect messages, each with a new client id
  close                  closes the socket from this side
Prints one JSON line per event: {"event": "open"}, {"event": "message",
"keys": [...], "doc": {...}}, {"event": "text"}, {"event": "closed", "code": n}.

Mode "mute" (second argument): a raw TLS socket that upgrades, sends Connect
for the uuid in the third argument, then never reads or answers again."""
import asyncio
import base64
import json
import os
import socket
import ssl
import struct
import sys
import time
import uuid

import bson
import websockets
from bson.binary import Binary


def connect_document(client):
    return bson.encode({"client": client, "type": "V1.Client.Connect", "data": Binary(bson.encode({}), 0)})


async def run(url, cafile):
    context = ssl.create_default_context(cafile=cafile)
    async with websockets.connect(url, ssl=context, max_size=None, ping_interval=None) as ws:
        print(json.dumps({"event": "open"}), flush=True)
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

        async def receive():
            try:
                async for message in ws:
                    if isinstance(message, bytes):
                        raw = bson.decode(message, codec_options=bson.CodecOptions(document_class=dict))
                        print(json.dumps({"event": "message", "keys": list(raw.keys()), "doc": raw}), flush=True)
                    else:
                        print(json.dumps({"event": "text"}), flush=True)
            except websockets.ConnectionClosed:
                pass
            print(json.dumps({"event": "closed", "code": ws.close_code}), flush=True)

        task = asyncio.create_task(receive())
        while True:
            line = await reader.readline()
            if not line:
                break
            parts = line.decode().split()
            if not parts:
                continue
            command = parts[0]
            if command == "connect":
                await ws.send(connect_document(parts[1]))
            elif command == "text-connect":
                await ws.send(connect_document(parts[1]).decode("latin-1"))
            elif command == "uuid-connect":
                await ws.send(bson.encode({"client": Binary.from_uuid(uuid.UUID(parts[1])),
                                           "type": "V1.Client.Connect", "data": Binary(bson.encode({}), 0)}))
            elif command == "connect-many":
                for _ in range(int(parts[1])):
                    await ws.send(connect_document(str(uuid.uuid4())))
            elif command == "close":
                await ws.close()
            print(json.dumps({"event": "done", "command": command}), flush=True)
        await task


def mute(url, cafile, client):
    host_port = url.split("//", 1)[1].split("/", 1)[0]
    host, port = host_port.split(":")
    context = ssl.create_default_context(cafile=cafile)
    raw = socket.create_connection((host, int(port)))
    sock = context.wrap_socket(raw, server_hostname=host)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /api/v1/websocket HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(4096)
    payload = connect_document(client)
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    header = bytes([0x82]) + (bytes([0x80 | len(payload)]) if len(payload) < 126
                              else bytes([0x80 | 126]) + struct.pack("!H", len(payload)))
    sock.sendall(header + mask + masked)
    print(json.dumps({"event": "open"}), flush=True)
    time.sleep(60)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "mute":
        mute(sys.argv[1], os.environ["LV_CA_FILE"], sys.argv[3])
    else:
        asyncio.run(run(sys.argv[1], os.environ["LV_CA_FILE"]))
