#!/usr/bin/env node
// Stand-in hosted authentication service: the refresh-token grant, on 127.0.0.1.
//
//   node auth_service.mjs --port-file F [--port N]
//
// POST /auth/v1/token?grant_type=refresh_token {"refresh_token": "..."}
//      by default 200 with a new access token (subject config.user_id), a new
//      refresh token and expires_in config.expires_in. Script other replies
//      (status, body, delay, stall, cut) with /_standin/reply (scripted-http.mjs).
import { makeJwt, startScriptedServer } from './scripted-http.mjs';

let issued = 0;

startScriptedServer({
  name: 'auth service',
  config: { user_id: 'user-1', expires_in: 3600 },
  defaults: {
    '/auth/v1/token': ({ config }) => {
      issued += 1;
      return {
        status: 200,
        body: JSON.stringify({
          access_token: makeJwt({ sub: config.user_id, refreshed: issued }),
          token_type: 'bearer',
          expires_in: Number(config.expires_in),
          refresh_token: `renewed-${issued}`,
        }),
      };
    },
  },
});
