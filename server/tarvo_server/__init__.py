"""The league server: teams upload strategies, ranked rounds play
themselves on the league engine, and every match opens in the browser
viewer.

    python3 -m tarvo_server [--data FOLDER] [--port 8080] [--database URL] [--jobs N]

See docs/league-server.md."""
