// placeholder until the message format lands
