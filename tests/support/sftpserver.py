#!/usr/bin/python3
"""A quiet local SFTP server for tests (asyncssh).

Binds 127.0.0.1 on a free port with the given host key, prints "PORT <number>" on its own line
once it accepts connections, serves one user on the given root folder (as its "/") and exits as
soon as its standard input is closed, so it never outlives the process that started it.

The user logs in with the password, by the "password" method or, with --keyboard-interactive,
only by that method; with --authorized-keys also by a key listed there. Faults on demand:
--store-short keeps every file one byte short of what was written; --stall-after N leaves
every write beyond the first N bytes of a file unanswered; --drop-after N cuts the connection
without a word at the first write beyond the first N bytes of a file, once in the server's life.
"""
import argparse
import asyncio
import os
import sys
import threading
import warnings

warnings.simplefilter("ignore")  # asyncssh imports ciphers cryptography calls deprecated
import asyncssh  # noqa: E402


def exit_when_stdin_closes():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def server_class(options):
    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return not options.keyboard_interactive

        def validate_password(self, username, password):
            return username == options.user and password == options.password

        def kbdint_auth_supported(self):
            return options.keyboard_interactive

        def get_kbdint_challenge(self, username, lang, submethods):
            return "", "", "", [("Password: ", False)]

        def validate_kbdint_response(self, username, responses):
            return username == options.user and list(responses) == [options.password]

    return Server


def storage_class(options):
    class Storage(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=options.root)

        async def write(self, file_obj, offset, data):
            if options.stall_after is not None and offset + len(data) > options.stall_after:
                await asyncio.Event().wait()
            if options.drop_after is not None and offset + len(data) > options.drop_after:
                options.drop_after = None
                self.connection.abort()
                raise asyncssh.SFTPConnectionLost("cut on demand")
            return super().write(file_obj, offset, data)

        def close(self, file_obj):
            if options.store_short:
                size = file_obj.seek(0, os.SEEK_END)
                if size > 0:
                    file_obj.truncate(size - 1)
            return super().close(file_obj)

    return Storage


async def serve(options):
    extra = {}
    if options.authorized_keys:
        extra["authorized_client_keys"] = options.authorized_keys
    server = await asyncssh.create_server(
        server_class(options), "127.0.0.1", 0, server_host_keys=[options.host_key],
        sftp_factory=storage_class(options), allow_scp=False, **extra)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--authorized-keys")
    parser.add_argument("--keyboard-interactive", action="store_true")
    parser.add_argument("--store-short", action="store_true")
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--drop-after", type=int)
    options = parser.parse_args()
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
