#!/usr/bin/python3
"""Parses one message the test server received with Python's email package and checks it.

Usage: check_message.py <msg.eml> <msg.json> <expected.txt>
expected.txt holds "key=hex" lines: from_name, from_addr, to and rcpt (the header's and the
envelope's addresses, joined by ","),
subject, body (the text as it must decode, byte for byte: iso-8859-1, CRLF line ends), login
(empty for none). Prints "OK" or the mismatches; exit 0/1.
"""
import email
import email.policy
import json
import sys


def main():
    raw = open(sys.argv[1], "rb").read()
    envelope = json.load(open(sys.argv[2]))
    expected = {}
    for line in open(sys.argv[3]):
        key, _, value = line.rstrip("\n").partition("=")
        expected[key] = bytes.fromhex(value)
    text = {k: v.decode("utf-8") for k, v in expected.items() if k != "body"}
    errors = []

    def check(what, got, want):
        if got != want:
            errors.append("%s: got %r, want %r" % (what, got, want))

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    check("defects", [str(d) for d in msg.defects], [])
    sender = msg["From"].addresses
    check("From", [(a.display_name, a.addr_spec) for a in sender],
          [(text["from_name"], text["from_addr"])])
    check("To", [a.addr_spec for a in msg["To"].addresses], text["to"].split(","))
    check("Subject", str(msg["Subject"]), text["subject"])
    if any(ord(c) > 127 for c in text["subject"]):
        check("Subject is an encoded word", b"\r\nSubject: =?iso-8859-1?q?" in raw, True)
    check("X-Mailer", str(msg["X-Mailer"]), "CSMTPConnection v2.35")
    check("MIME-Version", str(msg["MIME-Version"]), "1.0")
    check("Date has a zone", msg["Date"].datetime.tzinfo is not None, True)
    check("Bcc absent", msg["Bcc"], None)
    check("root type", msg.get_content_type(), "multipart/mixed")
    check("preamble", (msg.preamble or "").strip(), "This is a multi-part message in MIME format")
    parts = msg.get_payload() if msg.is_multipart() else []
    check("part count", len(parts), 1)
    if parts:
        part = parts[0]
        check("part defects", [str(d) for d in part.defects], [])
        check("part type", part.get_content_type(), "text/plain")
        check("part charset", part.get_content_charset(), "iso-8859-1")
        check("part encoding", part["Content-Transfer-Encoding"], "quoted-printable")
        check("part body", part.get_payload(decode=True), expected["body"])
    check("envelope sender", envelope["mail_from"], text["from_addr"])
    check("envelope recipients", envelope["rcpt_tos"], text["rcpt"].split(","))
    check("login", envelope["login"] or "", text["login"])

    print("\n".join(errors) if errors else "OK")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
