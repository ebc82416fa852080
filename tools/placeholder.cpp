// Placeholder until the encoder sources land.
