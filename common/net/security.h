#pragma once

// How an FTP connection is protected: not at all, AUTH TLS on the normal port, or TLS from the
// first byte (port 990).
enum class FtpSecurity { None, Explicit, Implicit };

// How an SMTP connection is protected: not at all, STARTTLS after EHLO, or TLS from the first
// byte (port 465).
enum class MailSecurity { None, StartTls, Tls };
