#!/usr/bin/python3
"""A real SMTP server on loopback for the SMTP client's integration test.

aiosmtpd with AUTH LOGIN (and PLAIN) allowed without TLS, on a free port of 127.0.0.1; with
"starttls CERT KEY" after the folder it offers STARTTLS with that certificate, with "tls CERT KEY"
it speaks TLS from the first byte. Prints "PORT <n>" once it listens; writes every message it accepts to <folder>/msg-<n>.eml and its
envelope to <folder>/msg-<n>.json (renamed into place, so a file that exists is complete).
Stops when its standard input closes (the test ended, however it ended) or after a bound.
"""
import asyncio
import json
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"monitor"
PASSWORD = b"s3cret pass"
MAX_LIFETIME_S = 170

# aiosmtpd warns about its own legacy login_data attribute on every login.
warnings.filterwarnings("ignore", category=DeprecationWarning)


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        login = session.auth_data.login.decode() if session.authenticated else None
        tls = server.transport.get_extra_info("ssl_object")
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "login": login,
                "tls": tls.version() if tls else None}
        for suffix, data in ((".json", json.dumps(meta).encode()),
                             (".eml", envelope.original_content)):
            with open(base + suffix + ".tmp", "wb") as f:
                f.write(data)
            os.rename(base + suffix + ".tmp", base + suffix)
        return "250 Message accepted for delivery"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and \
        auth_data.login == USER and auth_data.password == PASSWORD
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def main():
    folder = sys.argv[1]
    loop = asyncio.new_event_loop()
    handler = Handler(folder)
    mode = sys.argv[2] if len(sys.argv) > 4 else "plain"
    context = None
    if mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, hostname="smtp.test", authenticator=authenticate,
                     auth_require_tls=False,
                     tls_context=context if mode == "starttls" else None),
        host="127.0.0.1", port=0, ssl=context if mode == "tls" else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin_close():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin_close, daemon=True).start()
    loop.call_later(MAX_LIFETIME_S, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
