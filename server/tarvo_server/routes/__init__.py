"""The server's routes, a module a subject: the public pages, accounts,
a team's submissions, the organiser's page and the JSON API."""
