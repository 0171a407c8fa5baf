#!/usr/bin/python3
"""A quiet local FTP server for tests and benchmarks (pyftpdlib).

Binds 127.0.0.1 on a free port, prints "PORT <number>" on its own line once it accepts
connections, serves one user with full rights (or those --perm gives) on the given root
folder and exits as soon as its standard input is closed, so it never outlives the process
that started it.

With --tls the server speaks FTP over TLS (pyftpdlib's TLS handler, python3-openssl) with the
given certificate: "explicit" after AUTH TLS, "implicit" from the first byte. It then refuses
USER/PASS in the clear and data connections without PROT P; with --require-session-reuse it
also refuses, like vsftpd's require_ssl_reuse, a data connection that did not resume the
control connection's TLS session.

The link options make it behave like a server far away or on a failing line:
--reply-delay MS sends every reply MS milliseconds late, in order (a round trip of a distant
link); --cut-data-at BYTES keeps the first BYTES of an upload, closes its data connection and
answers 426; --answer-421 VERB answers that command with 421 and closes the control connection;
--drop-control VERB closes the control connection on that command without a reply. Each fault
strikes --fault-times times (default 1; 0: every time), counted over all connections.
--no-rest plays a server that cannot resume an upload: no REST command, and no "REST STREAM"
in its FEAT reply.
"""
import argparse
import collections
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


def tls_handlers(options):
    from OpenSSL._util import lib as openssl
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DataHandler(TLS_DTPHandler):
        ac_in_buffer_size = options.buffer_size
        ac_out_buffer_size = options.buffer_size

        def readable(self):
            # The stock handler drops a passive data connection whose TLS handshake begins
            # before the STOR (as curl's does); let the handshake run.
            return self._ssl_accepting or super().readable()

        def handle_ssl_established(self):
            if options.require_session_reuse and not openssl.SSL_session_reused(self.socket._ssl):
                self.cmd_channel.respond("522 SSL connection failed: session reuse required")
                self.close()

    class ControlHandler(TLS_FTPHandler):
        auth_failed_timeout = 0.1
        certfile = options.certfile
        keyfile = options.keyfile
        tls_control_required = True
        tls_data_required = True
        greeted = False

        def handle(self):
            if options.tls == "implicit":
                self.secure_connection(self.ssl_context)  # the greeting follows the handshake
            else:
                super().handle()

        def handle_ssl_established(self):
            if options.tls == "implicit" and not self.greeted:
                self.greeted = True
                super().handle()

    return DataHandler, ControlHandler


def link_handlers(options, DataHandler, ControlHandler):
    faults_left = {"cut": options.fault_times, "421": options.fault_times, "drop": options.fault_times}

    def strikes(fault):
        if faults_left[fault] == 0 and options.fault_times != 0:
            return False
        faults_left[fault] -= 1
        return True

    class CuttingDataHandler(DataHandler):
        def handle_read(self):
            before = self.tot_bytes_received
            super().handle_read()
            cut = options.cut_data_at
            if cut is None or self.tot_bytes_received < cut or before >= cut or not strikes("cut"):
                return
            self.file_obj.truncate(self.file_obj.tell() - (self.tot_bytes_received - cut))
            self._resp = ("426 Connection closed; transfer aborted.", logging.getLogger("pyftpdlib").debug)
            self.close()

        handle_read_event = handle_read  # the stock handler binds its own under this name

    class FaultyControlHandler(ControlHandler):
        def __init__(self, *args, **kwargs):
            self._late = collections.deque()
            super().__init__(*args, **kwargs)

        def pre_process_command(self, line, cmd, arg):
            if cmd == options.drop_control and strikes("drop"):
                self.close()
            elif cmd == options.answer_421 and strikes("421"):
                self.respond("421 Service not available, closing control connection.")
                self.close_when_done()
            else:
                super().pre_process_command(line, cmd, arg)

        # Each late reply, and the close after the last, waits in a queue of its own so that
        # they leave in order, however the timers fall.
        def push(self, s):
            self._send_late(lambda: ControlHandler.push(self, s))

        def close_when_done(self):
            self._send_late(lambda: ControlHandler.close_when_done(self))

        def _send_late(self, step):
            if not options.reply_delay:
                step()
                return
            self._late.append(step)
            self.ioloop.call_later(options.reply_delay / 1000.0, self._send_oldest)

        def _send_oldest(self):
            step = self._late.popleft()
            if not self._closed:
                step()

    faulty_control = options.reply_delay or options.answer_421 or options.drop_control
    return (CuttingDataHandler if options.cut_data_at is not None else DataHandler,
            FaultyControlHandler if faulty_control else ControlHandler)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--buffer-size", type=int, default=65536,
                        help="bytes read from a data connection at once")
    parser.add_argument("--tls", choices=["explicit", "implicit"])
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--require-session-reuse", action="store_true")
    parser.add_argument("--read-limit", type=int, default=0,
                        help="bytes per second read from a plain data connection (0: no limit)")
    parser.add_argument("--perm", default="elradfmwMT",
                        help="the user's rights as pyftpdlib spells them (\"w\": store only, a drop box)")
    parser.add_argument("--reply-delay", type=int, default=0, metavar="MS")
    parser.add_argument("--cut-data-at", type=int, metavar="BYTES")
    parser.add_argument("--answer-421", metavar="VERB")
    parser.add_argument("--drop-control", metavar="VERB")
    parser.add_argument("--fault-times", type=int, default=1)
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--max-connections", type=int, default=0,
                        help="connections at once from one address; more are refused with 421")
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
    authorizer.add_user(options.user, options.password, options.root, perm=options.perm)

    if options.tls:
        DataHandler, ControlHandler = tls_handlers(options)
    else:
        class DataHandler(ThrottledDTPHandler if options.read_limit else DTPHandler):
            ac_in_buffer_size = options.buffer_size
            ac_out_buffer_size = options.buffer_size
            read_limit = options.read_limit

        class ControlHandler(FTPHandler):
            auth_failed_timeout = 0.1  # refused logins answer at once instead of after 3 s

    DataHandler, ControlHandler = link_handlers(options, DataHandler, ControlHandler)
    if options.no_rest:
        ControlHandler.proto_cmds = {verb: help for verb, help in ControlHandler.proto_cmds.items() if verb != "REST"}
    ControlHandler.authorizer = authorizer
    ControlHandler.dtp_handler = DataHandler
    ControlHandler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", 0), ControlHandler)
    server.max_cons_per_ip = options.max_connections
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print("PORT %d" % server.address[1], flush=True)
    # pyftpdlib's scheduler moves a timer it resets without reordering its queue, so the loop
    # can sleep past a late reply while no other connection stirs; wake it every
    # millisecond instead.
    server.serve_forever(timeout=0.001 if options.reply_delay else None, handle_exit=False)


if __name__ == "__main__":
    main()
