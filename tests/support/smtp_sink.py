#!/usr/bin/python3
"""A mail server for tests: accepts mail (with AUTH LOGIN/PLAIN for one account) and stores each
message in a folder as <n>.eml (the raw bytes) and <n>.json (envelope and parsed MIME). Every AUTH
that arrives over a connection without TLS is noted as a line of clear_logins in that folder. In
plain mode the login is offered in clear but not required, as a careless server would.

usage: smtp_sink.py --port P --mode plain|starttls|tls --folder DIR
                    [--cert PEM --key PEM] [--user U --password W]
Prints "ready" on standard output once it listens; runs until SIGTERM.
"""
import argparse
import email
import email.policy
import json
import logging
import os
import signal
import ssl
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, syntax


def parse(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    text = ""
    attachments = []
    for part in message.walk():
        if part.is_multipart():
            continue
        if part.get_filename() is not None:
            attachments.append({
                "file_name": part.get_filename(),
                "content_type": part.get_content_type(),
                "hex": part.get_payload(decode=True).hex(),
            })
        elif part.get_content_type() == "text/plain":
            text += part.get_content().replace("\r\n", "\n")
    return {
        "headers": [[name, str(value)] for name, value in message.items()],
        "text": text,
        "attachments": attachments,
    }


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        raw = envelope.original_content or envelope.content
        with open(base + ".eml", "wb") as out:
            out.write(raw)
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "authenticated": bool(session.authenticated)}
        record.update(parse(raw))
        with open(base + ".json.tmp", "w") as out:
            json.dump(record, out)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK"


class WatchedSMTP(SMTP):
    def __init__(self, *args, clear_logins, **kwargs):
        super().__init__(*args, **kwargs)
        self.clear_logins = clear_logins

    @syntax("AUTH <mechanism>")
    async def smtp_AUTH(self, arg):
        # The command (and with it the password) is on the wire even if refused.
        if self.transport.get_extra_info("ssl_object") is None:
            with open(self.clear_logins, "a") as out:
                out.write("AUTH %s\n" % arg)
        return await super().smtp_AUTH(arg)


class WatchedController(Controller):
    def __init__(self, handler, clear_logins, **kwargs):
        self.clear_logins = clear_logins
        super().__init__(handler, **kwargs)

    def factory(self):
        return WatchedSMTP(self.handler, clear_logins=self.clear_logins, **self.SMTP_kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    # Refused handshakes and logins are what some tests are about: keep the test output clean.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    options = {"hostname": "127.0.0.1", "port": args.port, "server_hostname": "localhost"}
    if args.user and args.mode == "plain":
        options.update(authenticator=authenticator, auth_require_tls=False)
    elif args.user:
        options.update(authenticator=authenticator, auth_required=True)
    if args.mode == "starttls":
        options.update(tls_context=context, require_starttls=True)
    elif args.mode == "tls":
        # The connection is TLS from the start, which aiosmtpd does not count as STARTTLS.
        options.update(ssl_context=context, auth_require_tls=False)

    controller = WatchedController(Store(args.folder),
                                   os.path.join(args.folder, "clear_logins"), **options)
    controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
