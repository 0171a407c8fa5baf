#!/usr/bin/python3
"""A quiet local FTP server for tests and benchmarks (pyftpdlib).

Binds 127.0.0.1 on a free port, prints "PORT <number>" on its own line once it accepts
connections, serves one user with full rights on the given root folder and exits as soon as
its standard input is closed, so it never outlives the process that started it.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def exit_when_stdin_closes():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--buffer-size", type=int, default=65536,
                        help="bytes read from a data connection at once")
    parser.add_argument("--read-limit", type=int, default=0,
                        help="bytes per second read from a data connection (0: no limit)")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()

    logger = logging.getLogger("pyftpdlib")
    if options.verbose:
        logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    else:
        logger.addHandler(logging.NullHandler())
        logger.setLevel(logging.CRITICAL)
        logger.propagate = False

    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elradfmwMT")

    class DataHandler(ThrottledDTPHandler if options.read_limit else DTPHandler):
        ac_in_buffer_size = options.buffer_size
        ac_out_buffer_size = options.buffer_size
        read_limit = options.read_limit

    class ControlHandler(FTPHandler):
        auth_failed_timeout = 0.1  # refused logins answer at once instead of after 3 s

    ControlHandler.authorizer = authorizer
    ControlHandler.dtp_handler = DataHandler
    ControlHandler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", 0), ControlHandler)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
