#!/usr/bin/python3
"""SMTP server for the tests: aiosmtpd on 127.0.0.1 with a free port.

Accepts AUTH PLAIN, LOGIN and CRAM-MD5 for one user: without TLS by default; with --tls
starttls (STARTTLS offered and required before anything but EHLO, HELO, NOOP and QUIT) or
--tls implicit (TLS from the first byte) with the given certificate and key, AUTH only over TLS.
Writes JSON lines to stdout: first {"port": n}, then one {"event": "auth", ...} per
authentication attempt, one {"event": "message", ...} per accepted message (with "tls": whether
it came over TLS) and one {"event": "session", ...} per closed connection with the commands it
received. Exits when its standard input closes.
"""

import argparse
import asyncio
import hmac
import json
import logging
import os
import ssl
import sys
import threading
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


class RecordingSMTP(SMTP):
    """Records the commands of each session (of AUTH only the mechanism); takes body lines
    longer than RFC 5321's limit."""

    line_length_limit = 4096

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.commands = []
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._recording(verb, method)

    def _recording(self, verb, method):
        async def record_and_run(arg):
            shown = (arg or "").split(" ")[0] if verb == "AUTH" else (arg or "")
            self.commands.append([verb, shown])
            await method(arg)
        return record_and_run

    def connection_made(self, transport):
        super().connection_made(transport)
        if self._original_transport is None and transport.get_extra_info("ssl_object") is not None:
            # TLS from the first byte: aiosmtpd knows only STARTTLS as the way to TLS, and it
            # allows AUTH once this is set.
            self._tls_protocol = transport

    def connection_lost(self, error):
        emit({"event": "session", "commands": self.commands})
        super().connection_lost(error)


class Handler:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def check(self, mechanism, login, password_ok):
        success = login == self.user and password_ok
        emit({"event": "auth", "mechanism": mechanism, "user": login.decode("utf-8", "replace"),
              "success": success})
        return AuthResult(success=success, handled=False, auth_data=login)

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        assert isinstance(auth_data, LoginPassword)
        return self.check(mechanism, auth_data.login, auth_data.password == self.password)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@tarvex-test>" % (os.getpid(), time.time_ns())
        response = await server.challenge_auth(challenge)
        if not isinstance(response, bytes) or b" " not in response:
            return AuthResult(success=False, handled=False)
        login, digest = response.rsplit(b" ", 1)
        expected = hmac.new(self.password, challenge.encode(), "md5").hexdigest().encode()
        return self.check("CRAM-MD5", login, hmac.compare_digest(digest, expected))

    async def handle_DATA(self, server, session, envelope):
        emit({"event": "message", "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
              "data": envelope.original_content.decode("latin-1"),
              "authenticated": bool(session.authenticated),
              "tls": server.transport.get_extra_info("ssl_object") is not None})
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="s3cret-pw")
    parser.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    options = parser.parse_args()
    # aiosmtpd's own deprecation notes, and the handshakes the tests' clients refuse on purpose
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    context = None
    if options.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options.certificate, options.key)

    handler = Handler(options.user, options.password)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    loop.set_exception_handler(lambda loop, details: None)  # refused handshakes end quietly
    starttls = options.tls == "starttls"

    def factory():
        return RecordingSMTP(handler, hostname="tarvex-test", authenticator=handler.authenticator,
                             auth_require_tls=context is not None,
                             tls_context=context if starttls else None, require_starttls=starttls,
                             loop=loop)

    implicit = context if options.tls == "implicit" else None
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=implicit))
    emit({"port": server.sockets[0].getsockname()[1]})

    def wait_for_stdin_close():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin_close, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
