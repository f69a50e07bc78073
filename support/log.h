// Diagnostic log: placeholder until the log lands.
